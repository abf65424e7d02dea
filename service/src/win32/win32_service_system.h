// The machine as the Windows service loop sees it: the console session,
// agents started in it with the service's own token, taskkill, the
// Application event log and service.log in the install directory.
//
// Used by the service thread only (AgentService::run); the control handler
// never touches it.
#pragma once

#include <filesystem>

#include "orvane/service/agent_service.h"
#include "orvane/service/service_log.h"
#include "win32_api.h"
#include "win32_handles.h"

namespace orvane::service::win32 {

inline constexpr const char* AGENT_EXE = "OrvaneRemoteAgent.exe";

namespace close {
inline void event_source(HANDLE source) { ::DeregisterEventSource(source); }
}  // namespace close
using EventSource = platform::win32::Unique<HANDLE, close::event_source>;  // RegisterEventSourceW

class Win32ServiceSystem : public ServiceSystem {
public:
    // `install_dir` holds the agent executable and service.log.
    explicit Win32ServiceSystem(std::filesystem::path install_dir);

    SessionId console_session() override;
    std::unique_ptr<platform::Process> launch_in_session(SessionId session) override;
    void kill_agents() override;
    void event_log(const std::string& message) override;
    void svc_log(const std::string& message) override;

private:
    std::filesystem::path install_dir_;
    ServiceLog log_;
    EventSource events_;  // empty when the event log cannot be opened
};

}  // namespace orvane::service::win32
