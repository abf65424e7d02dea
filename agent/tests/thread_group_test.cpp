// The owner of the agent's threads: a stop request reaches every thread,
// a socket read is woken by it, and the group has joined them all when
// stop_and_join returns.
#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "agent_test_support.h"
#include "orvane/agent/thread_group.h"
#include "orvane/net.h"

namespace orvane::agent {
namespace {

TEST(ThreadGroup, StopAndJoinWakesBlockedReadsAndJoinsEveryThread) {
    const std::size_t before = test::thread_count();
    ThreadGroup group;
    std::atomic<int> woken{0};
    std::vector<std::pair<Socket, Socket>> pairs;
    for (int i = 0; i < 3; ++i) pairs.push_back(Socket::pair());
    for (auto& pair : pairs) {
        group.start([&woken, &sock = pair.first](std::stop_token stop) {
            const StopShutdown wake(stop, sock.fd());
            std::uint8_t byte;
            try {
                if (sock.recv_some(&byte, 1) == 0) ++woken;  // nothing is ever sent: only the shutdown ends it
            } catch (const Error&) {
                ++woken;
            }
        });
    }
    group.start([](std::stop_token stop) { wait_for_stop(stop, 3600); });
    EXPECT_EQ(group.running(), 4u);

    group.stop_and_join();
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(group.running(), 0u);
    EXPECT_LE(test::thread_count(), before);
    EXPECT_THROW(group.start([](std::stop_token) {}), std::system_error) << "a stopped group starts nothing";
}

TEST(ThreadGroup, FinishedThreadsAreJoinedWhenTheNextStarts) {
    ThreadGroup group;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) group.start([&done](std::stop_token) { ++done; });
    EXPECT_TRUE(orvane::test::eventually([&] { return group.running() == 0; }));
    EXPECT_EQ(done, 50);
}

TEST(ThreadGroup, WaitForStopTellsAStopFromTheTimeRunningOut) {
    std::stop_source source;
    EXPECT_FALSE(wait_for_stop(source.get_token(), 0.01));
    source.request_stop();
    EXPECT_TRUE(wait_for_stop(source.get_token(), 3600));
}

}  // namespace
}  // namespace orvane::agent
