// Sockets and listeners on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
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

// A wait for a socket that nothing happens on ends when a stop is
// requested from another thread, and sooner when the socket gets bytes or
// its end; a stop requested before the wait ends it at once.
TEST(WaitReady, EndsOnTheSocketOrOnAStopRequest) {
    struct Case {
        const char* name;
        std::function<void(Socket& peer, std::stop_source& stop)> meanwhile;
        bool ready;
    };
    const Case cases[] = {
        {"stop", [](Socket&, std::stop_source& stop) { stop.request_stop(); }, false},
        {"bytes", [](Socket& peer, std::stop_source&) { peer.send_all(reinterpret_cast<const std::uint8_t*>("x"), 1); }, true},
        {"end", [](Socket& peer, std::stop_source&) { peer.close(); }, true},
    };
    for (const Case& c : cases) {
        auto [watched, peer] = Socket::pair();
        std::stop_source stop;
        auto waited = std::async(std::launch::async, [&] { return wait_ready(watched.fd(), POLLIN, stop.get_token()); });
        EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << c.name;
        c.meanwhile(peer, stop);
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
        EXPECT_EQ(waited.get(), c.ready) << c.name;
    }
    auto [watched, peer] = Socket::pair();
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(wait_ready(watched.fd(), POLLIN, stopped.get_token()));
}

}  // namespace
}  // namespace orvane
