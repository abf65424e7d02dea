// A session served through a helper: the real run_via_helper, with helpers
// played by threads of this test (the real helper_main among them) on the
// fake platform. The viewer's side is one end of a socket pair.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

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
    explicit FakeHelperProcess(std::atomic<int>& ends) : ends_(ends) {}
    long pid() const override { return 4242; }
    bool alive() override { return false; }
    void end() override { ++ends_; }

private:
    std::atomic<int>& ends_;
};

// What a helper does with the port and token it was started with.
using Behaviour = std::function<void(std::uint16_t port, const std::string& token)>;

Socket connect_back(std::uint16_t port) { return Socket::connect_tcp("127.0.0.1", port, 5); }

void send_text(Socket& s, const std::string& text) {
    s.send_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Connects, sends `sent` and resets the connection: closing the descriptor
// with a linger time of zero sends a reset instead of an orderly end.
void reset_after(std::uint16_t port, const std::string& sent) {
    Socket s = connect_back(port);
    if (!sent.empty()) send_text(s, sent);
    const linger abort_on_close{1, 0};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

// A helper's proof, and its parent's answer checked.
void prove(Socket& s, const std::string& token) { _prove_to_parent(s, token, 5); }

// Proves itself, sends `info` as its session info, then waits for the end.
Behaviour sends_info(json info) {
    return [info](std::uint16_t port, const std::string& token) {
        Socket s = connect_back(port);
        prove(s, token);
        send_json(s, MSG_INFO, info);
        std::uint8_t b;
        while (s.recv_some(&b, 1) > 0) {
        }
    };
}

const Behaviour REAL_HELPER = [](std::uint16_t port, const std::string& token) {
    helper_main(platform::current(), std::to_string(port), token);
};

// Runs what a helper's thread does; what it throws is a failure of the
// test, not the end of the test program.
void reporting(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the helper's thread: " << e.what();
    }
}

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
            helpers.emplace_back([behaviour, port, token] { reporting([&] { behaviour(port, token); }); });
            return std::make_unique<FakeHelperProcess>(ends);
        };
        start_serving();
    }

    // The same where the helper inherits its end of a socket pair: the
    // helper's thread is given a copy of the descriptor to own, as a started
    // program has its own.
    void serve_on_socket(std::function<void(int)> behaviour) {
        platform::current().launch_helper_on_socket = [this, behaviour](platform::SessionId, int descriptor) {
            std::lock_guard lock(mutex);
            helpers.emplace_back([behaviour, fd = ::dup(descriptor)] { reporting([&] { behaviour(fd); }); });
            return std::make_unique<FakeHelperProcess>(ends);
        };
        start_serving();
    }

    void start_serving() {
        auto [viewer_end, agent_end] = Socket::pair();
        viewer = std::make_unique<Socket>(std::move(viewer_end));
        viewer->set_recv_timeout(10);
        auto conn = std::make_shared<Socket>(std::move(agent_end));
        served = std::thread([this, conn] {
            run_via_helper(platform::current(), conn, 3, "the-ticket", [this](bool final) {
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
    std::atomic<int> ends{0};  // helper processes ended by the parent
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

TEST_F(HelperTest, OnASocketPairTheRealHelperServesWithNoPortAndAFailureEndsIt) {
    serve_on_socket([](int fd) { helper_on_socket(platform::current(), fd); });
    const Message info = recv_msg(*viewer);
    EXPECT_EQ(parse_json(info.payload.data(), info.payload.size())["ticket"], "the-ticket");
    send_json(*viewer, MSG_INPUT, ev_move(0.5, 0.5));
    EXPECT_TRUE(eventually([&] { return !fake.input->calls().empty(); }, 5s)) << "input went through the helper";
    viewer->close();
    served.join();
    EXPECT_EQ(ends, 0);

    helpers.front().join();
    helpers.clear();
    serve_on_socket([](int fd) {
        Socket s(fd);
        send_msg(s, MSG_INFO, Bytes{'n', 'o'});
    });
    const Message reply = recv_msg(*viewer);
    EXPECT_EQ(parse_json(reply.payload.data(), reply.payload.size())["error"], "could not open session 3");
    served.join();
    EXPECT_EQ(ends, 1) << "the helper is ended";
}

// Local programs that connect to the loopback port before the real helper.
TEST_F(HelperTest, StrangersAreDroppedAndTheRealHelperStillAccepted) {
    const struct {
        const char* name;
        std::function<void(std::uint16_t port)> act;
    } strangers[] = {
        {"a wrong proof", [](std::uint16_t port) {
             Socket s = connect_back(port);
             send_text(s, std::string(32, 'f'));  // as long as a proof
             std::uint8_t b;
             EXPECT_EQ(s.recv_some(&b, 1), 0u) << "the stranger is closed";
         }},
        {"a reset before any proof", [](std::uint16_t port) { reset_after(port, ""); }},
        {"a reset in the middle of a proof", [](std::uint16_t port) { reset_after(port, "0123"); }},
        {"a close before any proof", [](std::uint16_t port) { connect_back(port).close(); }},
    };
    for (const auto& stranger : strangers) {
        SCOPED_TRACE(stranger.name);
        serve([&stranger](std::uint16_t port, const std::string& token) {
            stranger.act(port);
            sends_info({{"ok", true}, {"w", 640}})(port, token);
        });
        const Message info = recv_msg(*viewer);
        EXPECT_EQ(parse_json(info.payload.data(), info.payload.size())["w"], 640);
        viewer->close();
        served.join();
        for (auto& t : helpers) t.join();
        helpers.clear();
    }
    EXPECT_EQ(ends, 0) << "no failure, no helper ended";
}

// A helper that reaches something other than its parent (a program that
// took the port) shows it nothing of the session.
TEST_F(HelperTest, TheHelperServesOnlyAParentThatProvesItself) {
    const struct {
        const char* name;
        std::function<void(Socket&)> answer;
    } impostors[] = {
        {"answers with wrong bytes", [](Socket& s) { send_text(s, std::string(64, 'a') + "\n"); }},
        {"answers nothing and closes", [](Socket& s) { s.close(); }},
    };
    for (const auto& impostor : impostors) {
        SCOPED_TRACE(impostor.name);
        Listener taken = Listener::bind("127.0.0.1", 0, 1);
        const std::string token = helper_token();
        std::atomic<int> status{-1};
        std::thread helper([&] { status = helper_main(platform::current(), std::to_string(taken.port()), token); });
        Socket s = taken.accept(5);
        s.set_recv_timeout(5);
        std::uint8_t first;
        ASSERT_EQ(s.recv_some(&first, 1), 1u) << "the helper's proof";
        impostor.answer(s);
        std::string seen;
        try {
            std::uint8_t buf[4096];
            while (const std::size_t n = s.recv_some(buf, sizeof buf)) seen.append(reinterpret_cast<char*>(buf), n);
        } catch (const std::exception&) {
        }
        s.close();
        helper.join();
        EXPECT_NE(status, 0) << "the helper gives up";
        EXPECT_EQ(seen.find("\"ok\""), std::string::npos) << "no session info reached the impostor";
    }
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
             prove(s, token);
             send_msg(s, MSG_INFO, Bytes{'n', 'o', 'p', 'e'});
         }, "failed: "},
        {"the helper's info is no object", sends_info(json::array({1, 2})), "not a JSON object"},
        {"the helper goes before its info", [](std::uint16_t port, const std::string& token) {
             Socket s = connect_back(port);
             prove(s, token);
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
        EXPECT_EQ(ends.exchange(0), c.behaviour ? 1 : 0) << "a started helper is ended";
        EXPECT_TRUE(log_has(std::string("helper session 3 failed: ")));
        EXPECT_NE(orvane::test::read_file(dir / "agent.log").find(c.logged), std::string::npos);
        std::filesystem::remove(dir / "agent.log");
    }
}

TEST_F(HelperTest, TheHelperEndingClosesTheViewersConnection) {
    serve([](std::uint16_t port, const std::string& token) {
        Socket s = connect_back(port);
        prove(s, token);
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
            prove(s, token);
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
