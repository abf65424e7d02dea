// The hourly quota of new device IDs: per source, in all, and its window.
#include <gtest/gtest.h>

#include "orvane/relay/new_id_quota.h"

namespace orvane::relay {
namespace {

using namespace std::chrono_literals;
using Verdict = NewIdQuota::Verdict;

TEST(NewIdQuota, CountsPerSourceAndInAllWithinTheHour) {
    struct Step {
        const char* source;
        std::chrono::minutes at;
        Verdict verdict;
    };
    const Step steps[] = {
        {"198.51.100.1", 0min, Verdict::granted},
        {"198.51.100.1", 1min, Verdict::granted},
        {"198.51.100.1", 2min, Verdict::source_full},  // 2 per source
        {"198.51.100.2", 3min, Verdict::granted},
        {"198.51.100.3", 4min, Verdict::all_full},  // 3 in all
        {"198.51.100.1", 59min, Verdict::all_full},
        {"198.51.100.1", 60min, Verdict::granted},  // a new hour
        {"198.51.100.3", 61min, Verdict::granted},
    };
    NewIdQuota quota(2, 3);
    const auto start = NewIdQuota::Clock::now();
    for (const auto& step : steps)
        EXPECT_EQ(quota.take(step.source, start + step.at), step.verdict) << step.source << " at " << step.at.count();
}

}  // namespace
}  // namespace orvane::relay
