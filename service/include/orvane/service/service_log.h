// service.log in the install directory: UTF-8 lines "%Y-%m-%d %H:%M:%S
// {message}" in local time, appended, never rotated. A failed write is
// ignored; nothing goes to standard output.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace orvane::service {

inline constexpr const char* SERVICE_LOG = "service.log";

class ServiceLog {
public:
    explicit ServiceLog(std::filesystem::path file);
    void write(const std::string& message);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace orvane::service
