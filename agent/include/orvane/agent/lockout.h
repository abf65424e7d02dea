// Lock-out of source addresses that keep sending wrong password digests:
// five failures without an admission in between lock the address for 300 s;
// and the rate of access requests per address. Held in memory only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "orvane/agent/clock.h"

namespace orvane::agent {

inline constexpr int MAX_FAILS = 5;
inline constexpr double BAN_SECONDS = 300;
// Failures from all sources together: beyond this many within a minute,
// every password check waits SLOWDOWN_SECONDS first. Slowing everyone
// down, never locking everyone out, keeps many sources from guessing fast
// without handing one of them a way to shut out the rest.
inline constexpr std::size_t GLOBAL_FAILS_PER_MINUTE = 20;
inline constexpr double SLOWDOWN_SECONDS = 2;

class Lockouts {
public:
    using Clock = std::function<double()>;  // wall-clock seconds
    explicit Lockouts(Clock clock = {});

    // Whole seconds of lock-out left (rounded down), 0 when not locked.
    long check_ban(const std::string& addr);
    void record_fail(const std::string& addr);
    void record_ok(const std::string& addr);
    // Seconds a password check waits now: SLOWDOWN_SECONDS while the
    // failures of the last minute, from every source, exceed the budget.
    double slowdown();
    void clear();  // forgets every record (tests)

private:
    struct Record {
        int count = 0;
        double locked_until = 0;
    };
    Clock clock_;
    std::mutex fail_lock_;
    std::map<std::string, Record> fails_;
    std::deque<double> recent_fails_;  // times of the last minute's failures, all sources
    void forget_old_fails(double now);
};

inline constexpr std::size_t MAX_REQUESTS = 3;
inline constexpr double REQUEST_WINDOW_SECONDS = 60;

// Access requests per source address: at most three within any minute, so
// that a loop of requests cannot keep the prompt to itself.
class RequestLimits {
public:
    using Clock = std::function<double()>;  // wall-clock seconds
    explicit RequestLimits(Clock clock = {});

    // True (and counted) when `addr` may ask now.
    bool allow(const std::string& addr);
    void clear();

private:
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, std::deque<double>> recent_;
};

}  // namespace orvane::agent
