// A session served through a helper: the real run_via_helper, with helpers
// played by threads of this test (the real helper_main among them) on the
// fake platform. The viewer's side is one end of a socket pair.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "agent_test_support.h"
#include "orvane/agent/helper.h"
#include "orvane/platform/platform.h"
#include "orvane/protocol.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using orvane::test::eventually;

struct FakeHelperProcess : platform::Process {
    long pid() const override { return 4242; }
    bool alive() override { return false; }
};

// What a helper does with the port and token it was started with.
using Behaviour = std::function<void(std::uint16_t port, const std::string& token)>;

Socket connect_back(std::uint16_t port) { return Socket::connect_tcp("127.0.0.1", port, 5); }

void send_text(Socket& s, const std::string& text) {
    s.send_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Proves itself, sends `info` as its session info, then waits for the end.
Behaviour sends_info(json info) {
    return [info](std::uint16_t port, const std::string& token) {
        Socket s = connect_back(port);
        send_text(s, token + "\n");
        send_json(s, MSG_INFO, info);
        std::uint8_t b;
        while (s.recv_some(&b, 1) > 0) {
        }
    };
}

const Behaviour REAL_HELPER = [](std::uint16_t port, const std::string& token) {
    helper_main(std::to_string(port), token);
};

class HelperTest : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        timing.accept_timeout = 5;
        timing.proof_timeout = 5;
        timing.info_timeout = 5;
    }
    void TearDown() override {
        if (served.joinable()) served.join();
        for (auto& t : helpers) t.join();
        AgentTest::TearDown();
    }

    // Installs the launcher (nullptr: launching fails) and serves the
    // viewer's connection through it on a thread, for session 3.
    void serve(Behaviour behaviour) {
        platform::current().launch_helper = [this, behaviour](platform::SessionId, std::uint16_t port,
                                                              const std::string& token) {
            if (!behaviour) throw std::runtime_error("no rights to enter session 3");
            std::lock_guard lock(mutex);
            helpers.emplace_back(behaviour, port, token);
            return std::make_unique<FakeHelperProcess>();
        };
        auto [viewer_end, agent_end] = Socket::pair();
        viewer = std::make_unique<Socket>(std::move(viewer_end));
        viewer->set_recv_timeout(10);
        auto conn = std::make_shared<Socket>(std::move(agent_end));
        served = std::thread([this, conn] {
            run_via_helper(conn, 3, "the-ticket", [this](bool final) {
                std::lock_guard lock(mutex);
                keeps.push_back(final);
            }, timing);
        });
    }

    std::vector<bool> kept() {
        std::lock_guard lock(mutex);
        return keeps;
    }

    HelperTiming timing;
    std::unique_ptr<Socket> viewer;
    std::thread served;
    std::mutex mutex;
    std::vector<std::thread> helpers;
    std::vector<bool> keeps;
};

TEST_F(HelperTest, TheHelpersSessionReachesTheViewerWithTheTicketAndInputReachesTheHelper) {
    serve(REAL_HELPER);
    const Message info = recv_msg(*viewer);
    ASSERT_EQ(info.type, MSG_INFO);
    const json parsed = parse_json(info.payload.data(), info.payload.size());
    EXPECT_EQ(parsed["ticket"], "the-ticket");
    EXPECT_EQ(parsed["w"], 1920) << "the helper's own session info";

    send_json(*viewer, MSG_INPUT, ev_move(0.5, 0.5));
    EXPECT_TRUE(eventually([&] { return !fake.input->calls().empty(); }, 5s)) << "input went through the helper";
    viewer->close();
    served.join();
    EXPECT_TRUE(log_has("helper pid 4242 started in session 3"));
    EXPECT_TRUE(log_has("helper running in session 1"));
    EXPECT_EQ(kept(), std::vector<bool>{true}) << "the final refresh, and no other in a short session";
}

TEST_F(HelperTest, AWrongProofIsDroppedAndTheRealHelperStillAccepted) {
    serve([](std::uint16_t port, const std::string& token) {
        Socket stranger = connect_back(port);
        std::string wrong_proof(33, 'f');  // 32 hex digits and the newline
        wrong_proof.back() = '\n';
        send_text(stranger, wrong_proof);
        std::uint8_t b;
        EXPECT_EQ(stranger.recv_some(&b, 1), 0u) << "the stranger is closed";
        sends_info({{"ok", true}, {"w", 640}})(port, token);
    });
    const Message info = recv_msg(*viewer);
    EXPECT_EQ(parse_json(info.payload.data(), info.payload.size())["w"], 640);
    viewer->close();
}

TEST_F(HelperTest, FailuresAnswerCouldNotOpenSessionAndStillRefreshTheTicketLast) {
    const struct {
        const char* name;
        Behaviour behaviour;
        const char* logged;
    } cases[] = {
        {"the helper cannot be started", nullptr, "no rights to enter session 3"},
        {"no helper connects", [](std::uint16_t, const std::string&) {}, "timed out"},
        {"the helper sends no JSON", [](std::uint16_t port, const std::string& token) {
             Socket s = connect_back(port);
             send_text(s, token + "\n");
             send_msg(s, MSG_INFO, Bytes{'n', 'o', 'p', 'e'});
         }, "failed: "},
        {"the helper's info is no object", sends_info(json::array({1, 2})), "not a JSON object"},
        {"the helper goes before its info", [](std::uint16_t port, const std::string& token) {
             Socket s = connect_back(port);
             send_text(s, token + "\n");
         }, "failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timing.accept_timeout = 0.3;
        keeps.clear();
        serve(c.behaviour);
        const Message reply = recv_msg(*viewer);
        EXPECT_EQ(parse_json(reply.payload.data(), reply.payload.size()),
                  json({{"ok", false}, {"error", "could not open session 3"}}));
        std::uint8_t b;
        EXPECT_EQ(viewer->recv_some(&b, 1), 0u) << "the viewer's connection is closed";
        served.join();
        EXPECT_EQ(kept(), std::vector<bool>{true});
        EXPECT_TRUE(log_has(std::string("helper session 3 failed: ")));
        EXPECT_NE(orvane::test::read_file(dir / "agent.log").find(c.logged), std::string::npos);
        std::filesystem::remove(dir / "agent.log");
    }
}

TEST_F(HelperTest, TheHelperEndingClosesTheViewersConnection) {
    serve([](std::uint16_t port, const std::string& token) {
        Socket s = connect_back(port);
        send_text(s, token + "\n");
        send_json(s, MSG_INFO, {{"ok", true}});
    });  // and the helper is gone
    EXPECT_EQ(recv_msg(*viewer).type, MSG_INFO);
    std::uint8_t b;
    EXPECT_EQ(viewer->recv_some(&b, 1), 0u);
    served.join();
}

TEST_F(HelperTest, TheTicketIsRefreshedEveryPeriodWhileNothingFlows) {
    timing.keep_every = 20ms;
    serve(sends_info({{"ok", true}}));
    EXPECT_EQ(recv_msg(*viewer).type, MSG_INFO);
    EXPECT_TRUE(eventually([&] { return kept().size() >= 3; }, 5s));
    viewer->close();
    served.join();
    const auto k = kept();
    EXPECT_TRUE(k.back()) << "the final refresh comes last";
    EXPECT_EQ(std::count(k.begin(), k.end(), true), 1);
}

std::size_t entries_in(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST_F(HelperTest, FiftySessionsLeaveNoThreadOrDescriptorBehind) {
    timing.accept_timeout = 0.2;
    const Behaviour kinds[] = {
        sends_info({{"ok", true}}),
        [](std::uint16_t port, const std::string&) { send_text(*std::make_unique<Socket>(connect_back(port)), "x"); },
        [](std::uint16_t port, const std::string& token) {
            Socket s = connect_back(port);
            send_text(s, token + "\n");
            send_msg(s, MSG_INFO, Bytes{'{'});
        },
    };
    // The counts are taken after a first round, once its threads are gone,
    // so that a thread a runtime starts once (a sanitizer's own) is counted
    // before and after.
    const std::size_t at_start = entries_in("/proc/self/task");
    std::size_t fds = 0, threads = 0;
    for (int i = -3; i < 50; ++i) {
        if (i == 0) {
            eventually([&] { return entries_in("/proc/self/task") <= at_start + 1; }, 5s);
            fds = entries_in("/proc/self/fd");
            threads = entries_in("/proc/self/task");
        }
        serve(kinds[(i + 3) % 3]);
        recv_msg(*viewer);
        viewer->close();
        served.join();
        for (auto& t : helpers) t.join();
        helpers.clear();
        viewer.reset();
    }
    EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/task") <= threads; }, 5s))
        << entries_in("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_EQ(entries_in("/proc/self/fd"), fds);
}

}  // namespace
}  // namespace orvane::agent
