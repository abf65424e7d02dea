// The line every program's log writes: "%Y-%m-%d %H:%M:%S {text}\n" in
// local time. Where the line goes (standard output, a rotated file, a file
// that only grows) stays with each program.
#pragma once

#include <ctime>
#include <string>

namespace orvane {

std::string timestamped_line(const std::string& text);
std::string timestamped_line(const std::string& text, std::time_t when);

}  // namespace orvane
