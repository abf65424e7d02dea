// Sockets and listeners on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

#include "orvane/net.h"
#include "test_support.h"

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

// What keeps a test's port its own: a reserved port refuses connections,
// and a socket that binds it without SO_REUSEADDR (as a connection's does)
// cannot have it, yet a listener may listen there, and again after it
// closed, as a restarted program does. A port a listener holds cannot be
// reserved.
TEST(ReservedPort, RefusesKeepsOthersOffAndLetsListenersOnAgainAndAgain) {
    const test::ReservedPort reserved;
    const auto refused = [&] {
        try {
            Socket::connect_tcp("127.0.0.1", reserved.number(), 5);
            return false;
        } catch (const SocketError&) {
            return true;
        }
    };
    EXPECT_TRUE(refused());

    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(reserved.number());
    EXPECT_NE(::bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(plain);

    for (int start = 0; start < 2; ++start) {
        Listener listener = Listener::bind("127.0.0.1", reserved.number());
        const Socket client = Socket::connect_tcp("127.0.0.1", reserved.number(), 5);
        EXPECT_TRUE(listener.accept(5).valid());
    }
    EXPECT_TRUE(refused());

    const Listener taken = Listener::bind("0.0.0.0", 0);
    EXPECT_THROW(test::ReservedPort{taken.port()}, SocketError);
}

}  // namespace
}  // namespace orvane
