// Time as a picture loop sees it. The loop reads the time and does every
// wait through one StreamClock, so that a test can run it on a clock whose
// hands only the test moves and check what went out at which moment.
#pragma once

#include <functional>

#include "orvane/agent/session_state.h"

namespace orvane::agent {

class StreamClock {
public:
    virtual ~StreamClock() = default;

    // Seconds; only differences between readings mean anything.
    virtual double now() = 0;

    // Waits until `ready` answers true, `stop` is set or `seconds` have
    // passed, and returns `ready`'s last answer. `ready(slice)` may itself
    // block for up to `slice` seconds, which is how the waits of a capturer
    // or a condition variable are woven in; with a slice of 0 it answers at
    // once.
    virtual bool wait(StopEvent& stop, double seconds, const std::function<bool(double slice)>& ready) = 0;

    // A pause that ends early when `stop` is set.
    void sleep(StopEvent& stop, double seconds) {
        wait(stop, seconds, [&stop](double slice) {
            stop.wait_for(slice);
            return false;
        });
    }
};

// The system's clock, shared by every loop that is given none.
StreamClock& real_stream_clock();

}  // namespace orvane::agent
