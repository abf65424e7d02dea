// Sockets and listeners on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

#include "orvane/net.h"

namespace orvane {
namespace {

// A process out of descriptors leaves the connection queued; the listener
// waits for descriptors to come free instead of failing for good.
TEST(Listener, WaitsOutADescriptorShortage) {
    Listener listener = Listener::bind("127.0.0.1", 0);
    Socket client = Socket::connect_tcp("127.0.0.1", listener.port(), 5);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);

    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    EXPECT_EQ(accepted.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    for (const int fd : filler) ::close(fd);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_GE(accepted.get().fd(), 0);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace orvane
