#include "orvane/agent/stream_clock.h"

#include <algorithm>

#include "orvane/agent/clock.h"

namespace orvane::agent {

namespace {

// Longest single wait handed to `ready`, so that a stop request is seen
// within it even by a wait that does not watch `stop`.
constexpr double WAIT_SLICE = 0.05;

class RealStreamClock : public StreamClock {
public:
    double now() override { return wall_clock(); }

    bool wait(StopEvent& stop, double seconds, const std::function<bool(double)>& ready) override {
        const double deadline = now() + seconds;
        for (;;) {
            if (stop.is_set()) return false;
            const double left = deadline - now();
            if (ready(std::clamp(left, 0.0, WAIT_SLICE))) return true;
            if (left <= 0) return false;
        }
    }
};

}  // namespace

StreamClock& real_stream_clock() {
    static RealStreamClock clock;
    return clock;
}

}  // namespace orvane::agent
