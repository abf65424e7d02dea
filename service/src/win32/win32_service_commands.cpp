// install / start / stop / remove: the service control manager calls behind
// the service program's command line. They need an elevated console.
#include <chrono>
#include <iostream>
#include <thread>

#include "orvane/service/agent_service.h"
#include "orvane/sys_win32.h"
#include "win32_processes.h"
#include "win32_service.h"
#include "win32_text.h"

namespace orvane::service::win32 {

namespace {

using platform::win32::to_wide;

constexpr auto STOP_POLL = std::chrono::milliseconds(250);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(30);

// Prints "{what} failed: {system text}" for the last error and returns 1.
int failed(const std::string& what) {
    const DWORD code = ::GetLastError();
    std::cerr << what << " failed: " << sys::win32_error_text(code, sys::FullStop::keep) << "\n";
    return 1;
}

ServiceHandle open_manager(DWORD access) { return ServiceHandle(::OpenSCManagerW(nullptr, nullptr, access)); }

ServiceHandle open_service(SC_HANDLE manager, DWORD access) {
    return ServiceHandle(::OpenServiceW(manager, to_wide(SERVICE_NAME).c_str(), access));
}

int install() {
    const ServiceHandle manager = open_manager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!manager) return failed("opening the service control manager");
    // Quoted, so that a blank in the install path cannot start another program.
    const std::wstring image = L"\"" + platform::win32::own_executable().wstring() + L"\"";
    // No account: the service runs as local system, which the agent needs.
    const ServiceHandle service(::CreateServiceW(manager.get(), to_wide(SERVICE_NAME).c_str(),
                                                 to_wide(SERVICE_DISPLAY).c_str(), SERVICE_CHANGE_CONFIG,
                                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                                 image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return failed("installing the service");
    std::wstring description = to_wide(SERVICE_DESCRIPTION);
    SERVICE_DESCRIPTIONW config{description.data()};
    if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &config))
        return failed("service installed, but setting its description");
    std::cout << "service installed\n";
    return 0;
}

int start() {
    const ServiceHandle manager = open_manager(SC_MANAGER_CONNECT);
    if (!manager) return failed("opening the service control manager");
    const ServiceHandle service = open_service(manager.get(), SERVICE_START);
    if (!service) return failed("opening the service");
    if (!::StartServiceW(service.get(), 0, nullptr)) return failed("starting the service");
    std::cout << "service started\n";
    return 0;
}

// Asks the service to stop unless it already has, and waits until it has
// (up to STOP_TIMEOUT). False with GetLastError set when that fails.
bool stop_and_wait(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !::ControlService(service, SERVICE_CONTROL_STOP, &status))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    while (status.dwCurrentState != SERVICE_STOPPED) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return false;
        }
        std::this_thread::sleep_for(STOP_POLL);
        if (!::QueryServiceStatus(service, &status)) return false;
    }
    return true;
}

int stop() {
    const ServiceHandle manager = open_manager(SC_MANAGER_CONNECT);
    if (!manager) return failed("opening the service control manager");
    const ServiceHandle service = open_service(manager.get(), SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service) return failed("opening the service");
    if (!stop_and_wait(service.get())) return failed("stopping the service");
    std::cout << "service stopped\n";
    return 0;
}

int remove() {
    const ServiceHandle manager = open_manager(SC_MANAGER_CONNECT);
    if (!manager) return failed("opening the service control manager");
    const ServiceHandle service = open_service(manager.get(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!service) return failed("opening the service");
    // A running service would only be marked for deletion; stop it first so
    // that it is gone when this returns.
    if (!stop_and_wait(service.get())) return failed("stopping the service");
    if (!::DeleteService(service.get())) return failed("removing the service");
    std::cout << "service removed\n";
    return 0;
}

}  // namespace

int run_command(const std::string& command) {
    if (command == "install") return install();
    if (command == "start") return start();
    if (command == "stop") return stop();
    if (command == "remove") return remove();
    return -1;
}

}  // namespace orvane::service::win32
