// The real agent asked to stop by a signal while a viewer is logged in and
// another waits for an answer at the screen: it ends both, joins its
// threads, logs "agent stopped" and exits with status 0, leaving nothing it
// started running.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent_checks.h"
#include "agent_process.h"
#include "e2e_util.h"
#include "test_support.h"
#include "test_viewer.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

// The processes `pid` started that still run, and theirs.
std::vector<long> descendants(long pid) {
    std::vector<long> found;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream children(task.path() / "children");
        for (long child; children >> child;) {
            found.push_back(child);
            for (const long grandchild : descendants(child)) found.push_back(grandchild);
        }
    }
    return found;
}

// A zombie has ended; only its parent's wait is missing.
bool still_runs(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto state_at = text.rfind(')');
    return state_at != std::string::npos && text.size() > state_at + 2 && text[state_at + 2] != 'Z';
}

struct StopSignal {
    int number;
    const char* name;
};
void PrintTo(const StopSignal& s, std::ostream* out) { *out << s.name; }

class AgentStopE2E : public PasswordAgentTest, public ::testing::WithParamInterface<StopSignal> {};

TEST_P(AgentStopE2E, EndsItsSessionsAndExitsCleanly) {
    Viewer v = login_password(*agent, "e2e-password");
    // A second viewer asks the person at the screen: a prompt process and
    // the threads that wait for its answer.
    std::jthread requester([this] {
        try {
            login(*agent, Credentials{});
        } catch (const std::exception&) {
        }
    });
    const std::string title = "Orvane Remote Desktop - Incoming connection";
    ASSERT_TRUE(eventually([&] { return !run_on_display(xvfb->name(), {"xdotool", "search", "--name", title}).out.empty(); },
                           std::chrono::seconds(15)));
    const std::vector<long> started = descendants(agent->pid());
    EXPECT_FALSE(started.empty()) << "the prompt runs";

    check_stops_on_signal(*agent, v, GetParam().number);
    requester.join();
    for (const long pid : started) EXPECT_FALSE(still_runs(pid)) << "process " << pid << " outlived the agent";
}

INSTANTIATE_TEST_SUITE_P(Signals, AgentStopE2E,
                         ::testing::Values(StopSignal{SIGTERM, "SIGTERM"}, StopSignal{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
