// orvane-service: without arguments the session launcher in the foreground
// (systemd runs it so), stopped by SIGTERM or SIGINT; with a command it
// manages its systemd unit.
//
//   SIGTERM, SIGINT ──▶ StopRequests ──▶ AgentService::stop
//   main thread:    AgentService::run until stopped
#include <filesystem>
#include <string>
#include <vector>

#include "linux_system.h"
#include "orvane/platform/platform.h"
#include "orvane/platform/stop_requests.h"
#include "orvane/service/agent_service.h"
#include "systemd_unit.h"

using namespace orvane;
using namespace orvane::service;

namespace {

int run_service() {
    LinuxSystem system(platform::program_dir());
    AgentService service(system);
    const platform::StopRequests stop_requests([&service] { service.stop(); });
    service.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return run_service();

    ManageOptions options;
    std::error_code ec;
    options.service_exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--unit-dir" && i + 1 < args.size()) {
            options.unit_dir = args[++i];
            options.call_systemctl = false;
        } else {
            return manage("", options);  // prints the usage
        }
    }
    return manage(args[0], options);
}
