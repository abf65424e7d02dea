// The session attached to the console on Linux: the display of logind's
// active session on seat0 when logind knows one, otherwise the
// lowest-numbered X display whose server runs as root (a display manager's
// or the system's). A display a user started (its server runs as that
// user) never gets the root agent.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "orvane/service/agent_service.h"

namespace orvane::service {

SessionId console_session(const std::filesystem::path& socket_dir = "/tmp/.X11-unix");

// A Wayland session at the console has no X display: its user's id, put
// above every display's number, stands for it, so that another user at
// the console is another session.
inline constexpr SessionId WAYLAND_SESSIONS = 0x40000000;
inline bool is_wayland_session(SessionId session) {
    return session >= WAYLAND_SESSIONS && session != INVALID_SESSION;
}
inline uid_t wayland_session_user(SessionId session) { return static_cast<uid_t>(session - WAYLAND_SESSIONS); }

// The user whose Wayland session logind says is active on seat0; nothing
// when logind is not running here or that session is not Wayland.
std::optional<uid_t> logind_wayland_console();

// What an agent in `uid`'s Wayland session needs to reach it: the user's
// runtime folder (`runtime_root`/UID), its session bus, and the first
// Wayland socket there (wayland-0 when none is found). Empty when the
// runtime folder does not exist (the user is not logged in).
std::map<std::string, std::string> wayland_session_environment(uid_t uid,
                                                               const std::filesystem::path& runtime_root = "/run/user");

}  // namespace orvane::service
