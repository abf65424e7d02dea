// X displays as sessions: display :N is session N + 1; a process without a
// display runs in session 0. Active sessions are the displays under
// /tmp/.X11-unix that accept a connection. A session's user is the one
// display_user tells (logind, else a non-root X server's own user). The
// message box is our prompt program started on the display; an agent
// running as root starts it as the display's user (nobody when that cannot
// be told), never as root unless logind says the desktop is root's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "orvane/platform/sessions.h"
#include "display_user.h"
#include "linux_user.h"
#include "prompt_runner.h"
#include "x11_displays.h"

namespace orvane::platform::x11 {

class X11Sessions : public Sessions {
public:
    // `prompt_program` is the dialog executable; `socket_dir` the X socket
    // folder (/tmp/.X11-unix); `logind` what tells a display's user first.
    X11Sessions(std::filesystem::path prompt_program, std::filesystem::path socket_dir = "/tmp/.X11-unix",
                std::shared_ptr<linux_common::LoginSessions> logind = linux_common::logind_sessions());

    SessionId process_session_id() override;
    std::vector<SessionId> active_sessions() override;
    int send_message(SessionId session, const std::string& title, const std::string& text,
                     int timeout_seconds) override;
    std::string session_user(SessionId session) override;
    std::string setup_problem() const override;
    void close_messages() override;
    // Why session_user tells no user, for the texts that refuse files
    // therefore; "" when it tells one.
    std::string why_user_unknown(SessionId session) const;

private:
    std::optional<uid_t> display_uid(SessionId session) const;
    // Whom the prompt runs as; nothing for this process's own identity.
    std::optional<linux_common::LinuxUser> prompt_user(SessionId session) const;

    std::filesystem::path prompt_program_;
    std::filesystem::path socket_dir_;
    std::shared_ptr<linux_common::LoginSessions> logind_;
    linux_common::PromptRunner prompts_;
};

}  // namespace orvane::platform::x11
