// A Wayland desktop as the one session (id 1) of the agent: the prompt
// dialog is a Wayland client (Qt's wayland platform) started on it as the
// session's user, with that user's runtime folder and bus.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "orvane/platform/desktop_backends.h"
#include "orvane/platform/sessions.h"
#include "prompt_runner.h"

namespace orvane::platform::wayland {

inline constexpr SessionId DESKTOP_SESSION = 1;

class WaylandSessions : public Sessions {
public:
    WaylandSessions(std::filesystem::path prompt_program, SessionEnvironment env, std::optional<uid_t> owner);

    SessionId process_session_id() override { return DESKTOP_SESSION; }
    std::vector<SessionId> active_sessions() override;
    int send_message(SessionId session, const std::string& title, const std::string& text,
                     int timeout_seconds) override;
    std::string session_user(SessionId session) override;
    std::string setup_problem() const override;
    void close_messages() override { prompts_.close_all(); }

    // The prompt's environment: the user's own, on the Wayland socket.
    std::vector<std::string> prompt_environment(const std::string& home, const std::string& user) const;

private:
    std::filesystem::path prompt_program_;
    SessionEnvironment env_;
    std::optional<uid_t> owner_;
    linux_common::PromptRunner prompts_;
};

}  // namespace orvane::platform::wayland
