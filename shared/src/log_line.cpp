#include "orvane/log_line.h"

namespace orvane {

std::string timestamped_line(const std::string& text, std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    return stamp + text + "\n";
}

std::string timestamped_line(const std::string& text) { return timestamped_line(text, std::time(nullptr)); }

}  // namespace orvane
