// The process's stop requests: SIGTERM or SIGINT runs on_stop once, on the
// watcher's thread, instead of ending the process; going away without one
// never runs it and gives the signals their previous handling back.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>

#include "orvane/platform/stop_requests.h"

namespace orvane::platform {
namespace {

using HandlerFunction = void (*)(int);

HandlerFunction handler_of(int signal_number) {
    struct sigaction now = {};
    ::sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

TEST(StopRequests, EachStopSignalRunsOnStopOnceAndTheProcessGoesOn) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        const HandlerFunction before = handler_of(signal_number);
        std::promise<void> stopped;
        int calls = 0;
        {
            const StopRequests requests([&] {
                if (++calls == 1) stopped.set_value();
            });
            ASSERT_EQ(::raise(signal_number), 0);
            ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << "signal " << signal_number;
            ASSERT_EQ(::raise(signal_number), 0);  // a second request is not passed on
        }
        EXPECT_EQ(calls, 1) << "signal " << signal_number;
        EXPECT_EQ(handler_of(signal_number), before) << "signal " << signal_number;
    }
}

TEST(StopRequests, WithoutASignalOnStopNeverRuns) {
    bool ran = false;
    { const StopRequests requests([&ran] { ran = true; }); }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orvane::platform
