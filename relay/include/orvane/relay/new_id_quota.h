// How many device IDs may be bound anew per hour: from one source (an
// address, an IPv6 /64) and in all (with the relay key, or by anyone on an
// open relay). Each binding is a line in the --ids file and a place in the
// relay's memory for months, while a key holder can make certificates for
// nothing: without a quota the file grows as fast as they can connect.
// Counted in hourly windows; a source's count goes with its window, so the
// table holds at most the sources that bound an ID this hour.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace orvane::relay {

class NewIdQuota {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::hours WINDOW{1};

    NewIdQuota(std::size_t per_source, std::size_t in_all) : per_source_(per_source), in_all_(in_all) {}

    enum class Verdict { granted, source_full, all_full };
    // Takes one new ID for `source` (its source_bucket) at `now`.
    Verdict take(const std::string& source, Clock::time_point now);

private:
    std::size_t per_source_, in_all_;
    Clock::time_point window_start_{};
    bool started_ = false;
    std::size_t taken_ = 0;
    std::map<std::string, std::size_t> by_source_;
};

}  // namespace orvane::relay
