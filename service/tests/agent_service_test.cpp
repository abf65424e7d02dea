// The launcher's loop on a scripted machine: each pass sees the console
// session and the agent the script gives, and the wait between passes ends
// the loop when the script runs out.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <thread>

#include "orvane/service/agent_service.h"
#include "orvane/service/service_log.h"
#include "test_support.h"

namespace orvane::service {
namespace {

struct FakeAgent : platform::Process {
    explicit FakeAgent(std::shared_ptr<bool> running) : running(std::move(running)) {}
    long pid() const override { return 42; }
    bool alive() override { return *running; }
    void end() override { *running = false; }
    std::shared_ptr<bool> running;
};

// What one pass of the loop finds.
struct Pass {
    SessionId console;
    bool agent_ended = false;  // the agent started last has ended before this pass
    bool launch_fails = false;
    bool console_fails = false;
};

class ScriptedSystem : public ServiceSystem {
public:
    explicit ScriptedSystem(std::vector<Pass> passes) : passes_(std::move(passes)) {}

    SessionId console_session() override {
        const Pass& p = passes_.at(pass_);
        if (p.agent_ended && agent_running_) *agent_running_ = false;
        if (p.console_fails) throw std::runtime_error("no console");
        return p.console;
    }
    std::unique_ptr<platform::Process> launch_in_session(SessionId session) override {
        calls.push_back("launch " + std::to_string(session));
        ++launches;
        if (passes_.at(pass_).launch_fails) throw std::runtime_error("agent missing");
        agent_running_ = std::make_shared<bool>(true);
        return std::make_unique<FakeAgent>(agent_running_);
    }
    void kill_agents() override {
        calls.push_back("kill");
        if (agent_running_) *agent_running_ = false;
    }
    void event_log(const std::string& message) override { events.push_back(message); }
    void svc_log(const std::string& message) override { log.push_back(message); }

    // The wait between passes: the next pass, or the end of the script.
    bool next_pass(std::chrono::milliseconds waited) {
        waits.push_back(waited);
        calls.push_back("|");
        return ++pass_ == passes_.size();
    }

    std::vector<std::string> calls, events, log;
    std::atomic<int> launches{0};
    std::vector<std::chrono::milliseconds> waits;

private:
    std::vector<Pass> passes_;
    std::size_t pass_ = 0;
    std::shared_ptr<bool> agent_running_;
};

std::vector<std::string> run_passes(ScriptedSystem& system) {
    AgentService service(system, [&](std::chrono::milliseconds t) { return system.next_pass(t); });
    service.run();
    return system.calls;
}

constexpr SessionId NONE = INVALID_SESSION;
using Calls = std::vector<std::string>;

TEST(AgentService, EachPassDoesWhatItFinds) {
    const struct {
        const char* name;
        std::vector<Pass> passes;
        Calls calls;  // "|" is the wait after each pass; the last "kill" is the stop's
    } cases[] = {
        {"no console session: nothing to do", {{NONE}, {NONE}}, {"|", "|", "kill"}},
        {"first console session: end strays, start one", {{2}}, {"kill", "launch 2", "|", "kill"}},
        {"same session, agent alive: nothing", {{2}, {2}, {2}}, {"kill", "launch 2", "|", "|", "|", "kill"}},
        {"console between sessions: the agent stays", {{2}, {NONE}, {2}}, {"kill", "launch 2", "|", "|", "|", "kill"}},
        {"console moves: replaced", {{2}, {3}}, {"kill", "launch 2", "|", "kill", "launch 3", "|", "kill"}},
        {"agent ended: started again", {{2}, {2, true}}, {"kill", "launch 2", "|", "kill", "launch 2", "|", "kill"}},
        {"failed launch: tried every pass",
         {{2, false, true}, {2, false, true}, {2}, {2}},
         {"kill", "launch 2", "|", "kill", "launch 2", "|", "kill", "launch 2", "|", "|", "kill"}},
        {"a failing pass does not end the loop", {{2}, {2, false, false, true}, {2}},
         {"kill", "launch 2", "|", "|", "|", "kill"}},
    };
    for (const auto& c : cases) {
        ScriptedSystem system(c.passes);
        EXPECT_EQ(run_passes(system), c.calls) << c.name;
        for (const auto w : system.waits) EXPECT_EQ(w, std::chrono::milliseconds(5000)) << c.name;
    }
}

TEST(AgentService, LogsStartStopAndFailures) {
    ScriptedSystem system({{2, false, true}, {2, false, false, true}, {2}});
    run_passes(system);
    EXPECT_EQ(system.events, (Calls{"OrvaneRemoteService started", "OrvaneRemoteService stopped"}));
    EXPECT_EQ(system.log, (Calls{"service started", "launch failed (session 2): agent missing",
                                 "loop error: no console", "service stopped"}));
}

TEST(AgentService, AStopRequestEndsTheWaitAtOnce) {
    ScriptedSystem system({{2}, {2}});
    AgentService service(system);  // the real stop event and its 5 s wait
    std::thread stopper([&] {
        while (system.launches == 0) std::this_thread::yield();  // in the first pass
        service.stop();
    });
    const auto started = std::chrono::steady_clock::now();
    service.run();
    stopper.join();
    EXPECT_FALSE(service.running());
    EXPECT_EQ(system.calls, (Calls{"kill", "launch 2", "kill"})) << "one pass, then the stop's clean-up";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000))
        << "the wait did not run its course";
}

TEST(AutoResetEvent, ASignalBeforeTheWaitIsKeptForIt) {
    AutoResetEvent event;
    event.signal();
    EXPECT_TRUE(event.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(event.wait_for(std::chrono::milliseconds(0))) << "auto-reset: taken by the first wait";
}

TEST(ServiceLog, AppendsTimeStampedLines) {
    test::TempDir dir;
    ServiceLog log(dir / "service.log");
    log.write("service started");
    log.write("launch failed (session 2): No such file or directory");
    const std::string text = test::read_file(dir / "service.log");
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d service started\n"
                                                  "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d launch failed "
                                                  "\\(session 2\\): No such file or directory\n")))
        << text;
    ServiceLog(dir / "missing" / "service.log").write("ignored");  // no folder: no throw
}

}  // namespace
}  // namespace orvane::service
