#include "orvane/service/service_log.h"

#include <ctime>
#include <fstream>

namespace orvane::service {

ServiceLog::ServiceLog(std::filesystem::path file) : file_(std::move(file)) {}

void ServiceLog::write(const std::string& message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::lock_guard lock(mutex_);
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << stamp << message << '\n';  // a failed write is ignored
}

}  // namespace orvane::service
