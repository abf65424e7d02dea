#include "orvane/agent/lockout.h"

#include <cmath>

namespace orvane::agent {

Lockouts::Lockouts(Clock clock) : clock_(clock ? std::move(clock) : Clock(wall_clock)) {}

long Lockouts::check_ban(const std::string& addr) {
    std::lock_guard lock(fail_lock_);
    const auto it = fails_.find(addr);
    if (it == fails_.end()) return 0;
    const double left = it->second.locked_until - clock_();
    return left > 0 ? static_cast<long>(std::floor(left)) : 0;
}

void Lockouts::record_fail(const std::string& addr) {
    std::lock_guard lock(fail_lock_);
    Record& r = fails_[addr];
    if (++r.count >= MAX_FAILS) {
        r.locked_until = clock_() + BAN_SECONDS;
        r.count = 0;
    }
}

void Lockouts::record_ok(const std::string& addr) {
    std::lock_guard lock(fail_lock_);
    fails_.erase(addr);
}

void Lockouts::clear() {
    std::lock_guard lock(fail_lock_);
    fails_.clear();
}

Lockouts& lockouts() {
    static Lockouts instance;
    return instance;
}

}  // namespace orvane::agent
