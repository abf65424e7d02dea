#include "orvane/service/service_log.h"

#include <fstream>

#include "orvane/log_line.h"

namespace orvane::service {

ServiceLog::ServiceLog(std::filesystem::path file) : file_(std::move(file)) {}

void ServiceLog::write(const std::string& message) {
    const std::string line = timestamped_line(message);
    std::lock_guard lock(mutex_);
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << line;  // a failed write is ignored
}

}  // namespace orvane::service
