// orvane-service: without arguments the session launcher in the foreground
// (systemd runs it so), stopped by SIGTERM or SIGINT; with a command it
// manages its systemd unit.
//
//   main thread:    AgentService::run until stopped ── joins the signal thread
//   signal thread:  sigwait(SIGTERM, SIGINT) ── AgentService::stop
#include <signal.h>

#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "linux_system.h"
#include "orvane/platform/platform.h"
#include "orvane/service/agent_service.h"
#include "systemd_unit.h"

using namespace orvane;
using namespace orvane::service;

namespace {

int run_service() {
    // Blocked here, before any thread starts, so only sigwait sees them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    LinuxSystem system(platform::program_dir());
    AgentService service(system);
    // Owned here: when the loop ends without a signal (it threw), the stop
    // request sends the thread a SIGTERM of its own to end its wait.
    const std::jthread signals([&service, stops](std::stop_token stop) {
        const pthread_t self = ::pthread_self();
        const std::stop_callback wake(stop, [self] { ::pthread_kill(self, SIGTERM); });
        int signal = 0;
        while (sigwait(&stops, &signal) != 0) {
        }
        service.stop();
    });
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
