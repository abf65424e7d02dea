// A rate limiter for progress reports.
#pragma once

#include <cstdint>
#include <functional>

namespace orvane {

// Forwards a call only when it is marked final or when `every` seconds have
// passed since the last forwarded call. One thread only.
class Throttle {
public:
    using Clock = std::function<double()>;  // wall-clock seconds
    using Fn = std::function<void(std::uint64_t, std::uint64_t)>;

    explicit Throttle(Fn fn, double every = 0.3, Clock clock = {});
    void operator()(std::uint64_t a, std::uint64_t b, bool final = false);

private:
    Fn fn_;
    double every_;
    Clock clock_;
    double last_ = 0;
};

}  // namespace orvane
