// Connections that have not finished their handshake: caps per source and
// in total, the whole-handshake deadline, and the listener refusing
// before a thread is spent.
#include <gtest/gtest.h>

#include <poll.h>
#include <atomic>
#include <system_error>
#include <sys/socket.h>

#include "agent_test_support.h"
#include "orvane/agent/pending.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using orvane::test::eventually;
using orvane::test::read_file;

// True once the peer of `s` has been shut down (reads see the end).
bool closed(const Socket& s) {
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char b;
    return ::recv(s.fd(), &b, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

struct Pair {
    Socket ours, theirs;
};
Pair pair() {
    auto [a, b] = Socket::pair();
    return {std::move(a), std::move(b)};
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class PendingTest : public test::AgentTest {};

TEST_F(PendingTest, EachSourceHasItsShareAndTheRefusalIsLoggedOnce) {
    PendingConnections pending({100, 2, 1h});
    Pair a1 = pair(), a2 = pair(), a3 = pair(), a4 = pair(), b1 = pair();
    PendingSlot s1 = pending.admit("10.0.0.1", a1.ours.fd());
    PendingSlot s2 = pending.admit("10.0.0.1", a2.ours.fd());
    EXPECT_TRUE(s1 && s2);
    EXPECT_FALSE(pending.admit("10.0.0.1", a3.ours.fd()));
    EXPECT_FALSE(pending.admit("10.0.0.1", a4.ours.fd()));
    EXPECT_TRUE(pending.admit("10.0.0.2", b1.ours.fd())) << "another source is not held back";
    EXPECT_EQ(count_of(read_file(dir / "agent.log"), "refusing connections from 10.0.0.1"), 1u);

    s1.release();
    EXPECT_TRUE(pending.admit("10.0.0.1", a3.ours.fd())) << "a finished handshake frees its place";
    EXPECT_FALSE(closed(a2.theirs)) << "refusals end nobody else";
}

TEST_F(PendingTest, AtTheTotalTheOldestIsEndedToMakeRoom) {
    PendingConnections pending({3, 3, 1h});
    Pair c[5] = {pair(), pair(), pair(), pair(), pair()};
    PendingSlot slots[5];
    for (int i = 0; i < 3; ++i) slots[i] = pending.admit("10.0.0." + std::to_string(i), c[i].ours.fd());
    slots[3] = pending.admit("10.0.0.9", c[3].ours.fd());
    ASSERT_TRUE(slots[3]);
    EXPECT_TRUE(closed(c[0].theirs)) << "the oldest is ended";
    EXPECT_FALSE(closed(c[1].theirs));
    EXPECT_EQ(pending.pending(), 3u);
    slots[0].release();  // its thread notices later: nothing more happens
    EXPECT_EQ(pending.pending(), 3u);
    slots[4] = pending.admit("10.0.0.9", c[4].ours.fd());
    EXPECT_TRUE(closed(c[1].theirs));
    EXPECT_EQ(count_of(read_file(dir / "agent.log"), "ending the oldest"), 1u);
}

TEST_F(PendingTest, AHandshakeLongerThanTheDeadlineIsEnded) {
    PendingConnections pending({100, 10, 100ms});
    Pair slow = pair(), quick = pair();
    PendingSlot held = pending.admit("10.0.0.1", slow.ours.fd());
    PendingSlot done = pending.admit("10.0.0.2", quick.ours.fd());
    done.release();
    EXPECT_TRUE(eventually([&] { return closed(slow.theirs); }, 5s));
    EXPECT_EQ(pending.pending(), 0u);
    EXPECT_FALSE(closed(quick.theirs)) << "a released connection is no longer watched";
}

using ListenerFloodTest = test::AgentTest;

// A valid TLS record header announcing a 512-byte handshake record: the
// TLS library waits for the whole record before it looks inside, so the
// bytes dribbled after it are never rejected as malformed.
constexpr std::uint8_t LONG_HANDSHAKE_RECORD[] = {0x16, 0x03, 0x01, 0x02, 0x00};

// One byte every 100 ms: each read comes well within the per-read time-out,
// but the whole handshake does not.
TEST_F(ListenerFloodTest, ADribblingStrangerIsEndedAtTheDeadlineAndTheCapRefusesBeforeAThread) {
    std::atomic<int> threads{0};
    test::RunningListener listener("password-1", [&](ThreadGroup::Task task) {
        ++threads;
        listener.agent().start_connection(std::move(task));
    }, {100, 3, 500ms});
    std::vector<Socket> strangers;
    for (int i = 0; i < 3; ++i) strangers.push_back(Socket::connect_tcp("127.0.0.1", listener.port(), 5));
    ASSERT_TRUE(eventually([&] { return listener.agent().pending().pending() == 3; }, 5s));
    Socket refused = Socket::connect_tcp("127.0.0.1", listener.port(), 5);
    EXPECT_TRUE(eventually([&] { return closed(refused); }, 5s)) << "the fourth from one source";
    EXPECT_EQ(threads, 3) << "the refused connection got a thread";

    for (auto& s : strangers) s.send_all(LONG_HANDSHAKE_RECORD, sizeof LONG_HANDSHAKE_RECORD);
    const std::uint8_t byte = 0;  // the record's body, and never enough of it
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - start < 10s) {
        for (auto& s : strangers) {
            try {
                s.send_all(&byte, 1);
            } catch (const Error&) {
            }
        }
        std::this_thread::sleep_for(100ms);
        ended = std::all_of(strangers.begin(), strangers.end(), [](const Socket& s) { return closed(s); });
    }
    EXPECT_TRUE(ended) << "the dribblers still hold their threads";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(eventually([&] { return listener.agent().pending().pending() == 0; }, 5s));
    EXPECT_EQ(test::login_with_password(listener.port(), "password-1").value("ok", false), true)
        << "a login after the flood";
}

TEST_F(ListenerFloodTest, AStrangerThatFinishesTlsButNeverAnswersIsEndedAtTheDeadline) {
    test::RunningListener listener("password-1", {}, {100, 16, 500ms});
    auto silent = test::connect_viewer(listener.port());
    test::read_nonce(*silent);
    silent->set_recv_timeout(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(recv_msg(*silent), Error) << "the agent ends the connection";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "at the deadline, not the 15 s read time-out";
}

TEST_F(ListenerFloodTest, AConnectionThatGetsNoThreadIsClosedAndTheListenerGoesOn) {
    std::atomic<int> starts{0};
    test::RunningListener listener("password-1", [&](ThreadGroup::Task task) {
        if (starts++ == 0) throw std::system_error(EAGAIN, std::generic_category(), "no thread to spare");
        listener.agent().start_connection(std::move(task));
    });
    Socket dropped = Socket::connect_tcp("127.0.0.1", listener.port(), 5);
    EXPECT_TRUE(eventually([&] { return closed(dropped); }, 5s));
    EXPECT_TRUE(log_has("error 127.0.0.1: no thread to spare"));
    EXPECT_EQ(listener.agent().pending().pending(), 0u) << "its place is free again";
    EXPECT_EQ(test::login_with_password(listener.port(), "password-1").value("ok", false), true);
}

}  // namespace
}  // namespace orvane::agent
