// Waiting for a socket with a stop token: the socket's bytes or end, or a
// stop request from another thread, end the wait.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>

#include "orvane/net.h"

namespace orvane {
namespace {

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
        auto sockets = Socket::pair();  // a lambda may not capture a structured binding under clang 14
        Socket& watched = sockets.first;
        Socket& peer = sockets.second;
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
