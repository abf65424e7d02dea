#include "orvane/human_size.h"

#include <cstdio>

namespace orvane {

std::string human(std::uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KB", "MB", "GB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace orvane
