// Starting a program of ours on a display as another local user (the agent
// runs as root; what it shows on a desktop runs as that desktop's user).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "linux_user.h"

namespace orvane::platform::linux_common {

// The descriptor under which a started program finds the X authority it is
// given; its XAUTHORITY names it as /proc/self/fd/3.
inline constexpr int AUTHORITY_FD = 3;

// Starts `argv` (argv[0] an absolute path) with environment `env`. With
// `user`, the child takes that user's groups, group and user before the
// program runs (the caller must be root). With `authority`, the child finds
// those bytes at AUTHORITY_FD: an authority file the user could not read
// itself. Returns the child's process ID, or a negated errno when it could
// not be started (the program's own exec error included).
pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::optional<LinuxUser>& user, const std::optional<std::string>& authority);

}  // namespace orvane::platform::linux_common
