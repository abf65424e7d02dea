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
    const double now = clock_();
    forget_old_fails(now);
    recent_fails_.push_back(now);
    if (recent_fails_.size() > GLOBAL_FAILS_PER_MINUTE + 1) recent_fails_.pop_front();  // the newest are enough
    Record& r = fails_[addr];
    if (++r.count >= MAX_FAILS) {
        r.locked_until = now + BAN_SECONDS;
        r.count = 0;
    }
}

void Lockouts::record_ok(const std::string& addr) {
    std::lock_guard lock(fail_lock_);
    fails_.erase(addr);
}

double Lockouts::slowdown() {
    std::lock_guard lock(fail_lock_);
    forget_old_fails(clock_());
    return recent_fails_.size() > GLOBAL_FAILS_PER_MINUTE ? SLOWDOWN_SECONDS : 0;
}

void Lockouts::forget_old_fails(double now) {
    while (!recent_fails_.empty() && recent_fails_.front() <= now - 60) recent_fails_.pop_front();
}

void Lockouts::clear() {
    std::lock_guard lock(fail_lock_);
    fails_.clear();
    recent_fails_.clear();
}

RequestLimits::RequestLimits(Clock clock) : clock_(clock ? std::move(clock) : Clock(wall_clock)) {}

bool RequestLimits::allow(const std::string& addr) {
    std::lock_guard lock(mutex_);
    const double now = clock_();
    if (recent_.size() > 1024)  // many sources: forget those quiet for a minute
        std::erase_if(recent_, [&](const auto& r) { return r.second.empty() || r.second.back() <= now - REQUEST_WINDOW_SECONDS; });
    auto& times = recent_[addr];
    while (!times.empty() && times.front() <= now - REQUEST_WINDOW_SECONDS) times.pop_front();
    if (times.size() >= MAX_REQUESTS) return false;
    times.push_back(now);
    return true;
}

void RequestLimits::clear() {
    std::lock_guard lock(mutex_);
    recent_.clear();
}

}  // namespace orvane::agent
