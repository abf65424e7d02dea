// Terminal-service sessions through the WTS calls: the process's session
// (ProcessIdToSessionId), the active ones (WTSEnumerateSessionsW), the
// message box in one (WTSSendMessageW) and its user (WTSQuerySessionInformationW).
//
// Called from connection threads, the prompt thread and one thread per
// prompted session at once (each blocked in send_message for up to its
// time-out). The WTS calls are thread-safe and the object holds no state.
#pragma once

#include "orvane/platform/sessions.h"

namespace orvane::platform::win32 {

class Win32Sessions : public Sessions {
public:
    SessionId process_session_id() override;
    // Every session in state WTSActive (session 0 included when active);
    // empty when enumeration fails.
    std::vector<SessionId> active_sessions() override;
    // The box's answer (IDYES, IDNO, IDTIMEOUT...), or the negated Win32
    // error code when the box could not be shown.
    int send_message(SessionId session, const std::string& title, const std::string& text,
                     int timeout_seconds) override;
    std::string session_user(SessionId session) override;
};

}  // namespace orvane::platform::win32
