#include "orvane/throttle.h"

#include <chrono>
#include <utility>

namespace orvane {

Throttle::Throttle(Fn fn, double every, Clock clock)
    : fn_(std::move(fn)), every_(every), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        };
}

void Throttle::operator()(std::uint64_t a, std::uint64_t b, bool final) {
    const double now = clock_();
    if (!final && now - last_ < every_) return;
    last_ = now;
    fn_(a, b);
}

}  // namespace orvane
