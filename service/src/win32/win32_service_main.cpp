// OrvaneRemoteService.exe: without arguments the service control manager's
// host of the service; with one, a management command.
#include <iostream>
#include <string>

#include "orvane/service/agent_service.h"
#include "orvane/sys_win32.h"
#include "win32_service.h"
#include "win32_text.h"

namespace {

constexpr int USAGE_STATUS = 2;

int usage() {
    std::cerr << "usage: OrvaneRemoteService [install | start | stop | remove]\n"
                 "  without a command it runs as the Windows service " << orvane::SERVICE_NAME
              << "; the commands need an elevated console\n";
    return USAGE_STATUS;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvane::service::win32;
    if (argc == 1) {
        if (run_dispatcher()) return 0;
        const DWORD code = ::GetLastError();
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return usage();  // started from a console
        std::cerr << "cannot run the service: " << orvane::sys::win32_error_text(code, orvane::sys::FullStop::keep) << "\n";
        return 1;
    }
    if (argc != 2) return usage();
    const int status = run_command(argv[1]);
    return status < 0 ? usage() : status;
}
