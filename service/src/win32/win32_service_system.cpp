#include "win32_service_system.h"

#include <string>

#include "win32_text.h"

namespace orvane::service::win32 {

using platform::win32::to_wide;

Win32ServiceSystem::Win32ServiceSystem(std::filesystem::path install_dir)
    : install_dir_(std::move(install_dir)),
      log_(install_dir_ / SERVICE_LOG),
      events_(::RegisterEventSourceW(nullptr, to_wide(SERVICE_NAME).c_str())) {}

SessionId Win32ServiceSystem::console_session() { return ::WTSGetActiveConsoleSessionId(); }

std::unique_ptr<platform::Process> Win32ServiceSystem::launch_in_session(SessionId session) {
    // No arguments: the agent runs with all its defaults.
    platform::LaunchRequest request;
    request.session = session;
    request.program = install_dir_ / AGENT_EXE;
    request.directory = install_dir_;
    auto agent = platform::launch_in_session(request);
    svc_log("launched agent pid " + std::to_string(agent->pid()) + " in session " + std::to_string(session));
    return agent;
}

void Win32ServiceSystem::kill_agents() { platform::end_descendants(); }

void Win32ServiceSystem::event_log(const std::string& message) {
    if (!events_) return;
    const std::wstring text = to_wide(message);
    const wchar_t* strings[] = {text.c_str()};
    // Event id 0 with the message as its only string: no message file is
    // registered, so Event Viewer says it has no description and shows the
    // string after that note.
    ::ReportEventW(events_.get(), EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
}

void Win32ServiceSystem::svc_log(const std::string& message) { log_.write(message); }

}  // namespace orvane::service::win32
