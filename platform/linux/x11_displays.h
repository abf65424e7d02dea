// X displays seen from outside any of them: which ones take connections,
// which process serves one, and the authority its X server was started with.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/sessions.h"

namespace orvane::platform::linux_common {

// The session of a DISPLAY value (":1" and ":1.0" are session 2; a remote
// or missing display is session 0).
SessionId session_of_display(const char* display);

// Sessions (display number + 1) whose socket in `socket_dir` accepts a
// connection, in ascending order. Names that are no display number are
// skipped.
std::vector<SessionId> listening_displays(const std::filesystem::path& socket_dir = "/tmp/.X11-unix");

// The process that listens on a display's socket, as the kernel recorded it
// when the socket began to listen.
struct XServer {
    pid_t pid = 0;  // 0 when the listener's process cannot be told any more (gone, or its number reused)
    uid_t uid = 0;  // its user: whose rights its files are read with, whose desktop it is
};

// The X server of display `number`: the listener of `socket_dir`/X{number},
// which must be a socket itself (not a link) and the place where that
// listener bound. nullopt when there is none or it does not answer at once.
std::optional<XServer> x_server_of(unsigned number, const std::filesystem::path& socket_dir = "/tmp/.X11-unix");

// The X authority of a display: the contents of the file its server was
// started with ("-auth FILE", as display managers start theirs). Programs
// started on the display need it when the server checks who connects. The
// file is read only when it is a regular file that belongs to the server's
// user (the real user of the process, which a set-user-ID server wrapper
// keeps), so that no one can make this program read a file of their
// choosing. nullopt when there is none.
std::optional<std::string> authority_of(unsigned number, const std::filesystem::path& socket_dir = "/tmp/.X11-unix");

// The "-auth" value of a command line.
std::optional<std::filesystem::path> authority_in_arguments(const std::vector<std::string>& argv);

}  // namespace orvane::platform::linux_common
