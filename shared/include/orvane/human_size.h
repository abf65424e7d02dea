// Byte counts as people read them, for progress and limits.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// "512 B", "1.5 KB", "1024.0 KB", "3.2 GB".
std::string human(std::uint64_t bytes);

}  // namespace orvane
