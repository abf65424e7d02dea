// Interactive sessions of the machine and the message box shown in one.
// On Windows these are terminal-service sessions; on X11 each display is a
// session whose id is the display number + 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::platform {

using SessionId = std::uint32_t;

// Message box answers, as WTSSendMessageW reports them (IDYES, IDNO and
// IDTIMEOUT there; named apart from winuser.h's macros of those names).
inline constexpr int ANSWER_YES = 6;
inline constexpr int ANSWER_NO = 7;
inline constexpr int ANSWER_TIMEOUT = 32000;

class Sessions {
public:
    virtual ~Sessions() = default;
    // The session this process runs in (0 for a service without display).
    virtual SessionId process_session_id() = 0;
    // Sessions with a user at them, in the system's order.
    virtual std::vector<SessionId> active_sessions() = 0;
    // Shows a Yes/No box in the session and blocks until it is answered or
    // `timeout_seconds` pass; returns ANSWER_YES, ANSWER_NO, ANSWER_TIMEOUT, or another
    // value / 0 when the box could not be shown.
    virtual int send_message(SessionId session, const std::string& title, const std::string& text,
                             int timeout_seconds) = 0;
    // Login name of the session's user, "" when unknown.
    virtual std::string session_user(SessionId session) = 0;
    // Closes every box this process still shows; their send_message calls
    // return a value other than ANSWER_YES. Where the system cannot close a box
    // (WTSSendMessageW), it stays until its own time-out.
    virtual void close_messages() {}
    // Why no message box can be shown at all (a missing program), or "".
    virtual std::string setup_problem() const { return ""; }
};

}  // namespace orvane::platform
