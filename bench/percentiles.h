// The median and the 90th percentile of a set of timings, which the latency
// benchmarks report.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

struct Percentiles {
    double median = 0;
    double p90 = 0;
    double min = 0;
    double max = 0;
};

// `values` must not be empty.
inline Percentiles percentiles_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return {values[n / 2], values[n * 9 / 10], values.front(), values.back()};
}

}  // namespace bench
