// The service's registration on Linux: a systemd unit named after the
// service, which starts it at boot. "install", "start", "stop" and "remove"
// manage it through systemctl.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::service {

inline constexpr const char* UNIT_FILE = "OrvaneRemoteService.service";

// The unit for the service executable at `service_exe`.
std::string unit_text(const std::filesystem::path& service_exe);

struct ManageOptions {
    // Where "install" writes the unit and "remove" deletes it.
    std::filesystem::path unit_dir = "/etc/systemd/system";
    // False when the unit goes somewhere systemd does not look (a package
    // tree, a test): the file is written or removed and systemd left alone.
    bool call_systemctl = true;
    std::filesystem::path service_exe;  // the unit's ExecStart
};

// Runs one management command; prints what happened and returns the exit
// status (0 on success). Unknown commands print the usage and return 2.
int manage(const std::string& command, const ManageOptions& options);

}  // namespace orvane::service
