// The session attached to the console on Linux: the display of logind's
// active session on seat0 when logind knows one, otherwise the
// lowest-numbered X display whose server runs as root (a display manager's
// or the system's). A display a user started (its server runs as that
// user) never gets the root agent.
#pragma once

#include <filesystem>

#include "orvane/service/agent_service.h"

namespace orvane::service {

SessionId console_session(const std::filesystem::path& socket_dir = "/tmp/.X11-unix");

}  // namespace orvane::service
