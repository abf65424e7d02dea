// The service as the service control manager runs it.
//
//   main thread:     StartServiceCtrlDispatcherW ── handler: STOP/SHUTDOWN ──
//                      report STOP_PENDING, AgentService::stop
//   service thread:  ServiceMain ── report RUNNING ── AgentService::run ── report STOPPED
//
// The two threads share the status (behind a mutex) and, through
// AgentService::stop, the loop's running flag and stop event.
#include <exception>
#include <mutex>
#include <string>

#include "orvane/platform/platform.h"
#include "win32_service.h"
#include "win32_service_system.h"
#include "win32_text.h"

namespace orvane::service::win32 {

namespace {

// How long the manager should wait for the stop: the pass in progress
// (taskkill, a launch) and the final taskkill.
constexpr DWORD STOP_WAIT_HINT_MS = 30000;

class Host {
public:
    Host() : system_(platform::program_dir()), service_(system_) {}

    void run(SERVICE_STATUS_HANDLE handle) {
        handle_ = handle;
        report(SERVICE_RUNNING);
        DWORD exit_code = NO_ERROR;
        try {
            service_.run();
        } catch (const std::exception& e) {
            // The loop catches its own failures; this is the start or end.
            system_.svc_log(std::string("service error: ") + e.what());
            exit_code = ERROR_EXCEPTION_IN_SERVICE;
        }
        report(SERVICE_STOPPED, exit_code);
    }

    DWORD control(DWORD code) {
        switch (code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            report(SERVICE_STOP_PENDING);
            service_.stop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

private:
    void report(DWORD state, DWORD exit_code = NO_ERROR) {
        std::lock_guard lock(mutex_);
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        status.dwWin32ExitCode = exit_code;
        status.dwCheckPoint = state == SERVICE_STOP_PENDING ? ++check_point_ : 0;
        status.dwWaitHint = state == SERVICE_STOP_PENDING ? STOP_WAIT_HINT_MS : 0;
        ::SetServiceStatus(handle_, &status);
    }

    Win32ServiceSystem system_;
    AgentService service_;
    SERVICE_STATUS_HANDLE handle_ = nullptr;
    std::mutex mutex_;
    DWORD check_point_ = 0;
};

DWORD WINAPI handler(DWORD code, DWORD, void*, void* context) { return static_cast<Host*>(context)->control(code); }

void WINAPI service_main(DWORD, wchar_t**) {
    // Static: the handler may still be running on the main thread when this
    // returns, so the host lives until the process ends.
    static Host host;
    const std::wstring name = platform::win32::to_wide(SERVICE_NAME);
    const SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name.c_str(), handler, &host);
    if (!handle) return;  // the manager then sees the service fail to start
    host.run(handle);
}

}  // namespace

bool run_dispatcher() {
    std::wstring name = platform::win32::to_wide(SERVICE_NAME);
    const SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) != FALSE;
}

}  // namespace orvane::service::win32
