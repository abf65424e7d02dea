// Wall-clock time as the agent keeps it: seconds since the Unix epoch.
#pragma once

#include <chrono>

namespace orvane::agent {

inline double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvane::agent
