// The two faces of OrvaneRemoteService.exe: the service itself, hosted for
// the service control manager, and the management commands run from an
// elevated console.
#pragma once

#include <string>

#include "win32_api.h"
#include "win32_handles.h"

namespace orvane::service::win32 {

namespace close {
inline void service(SC_HANDLE handle) { ::CloseServiceHandle(handle); }
}  // namespace close
using ServiceHandle = platform::win32::Unique<SC_HANDLE, close::service>;  // OpenSCManagerW, OpenServiceW

// Connects to the service control manager and runs the service until it
// stops. False, with GetLastError set, when the manager did not start this
// process.
bool run_dispatcher();

// "install", "start", "stop" or "remove": prints what happened and returns
// the exit status (0 on success). Returns -1 for any other word.
int run_command(const std::string& command);

}  // namespace orvane::service::win32
