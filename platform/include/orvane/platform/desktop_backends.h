// Choosing the desktop backend for the session a program runs in. A build
// holds every backend of its operating system as a row of a table; at
// start-up the program reads what its session is and installs the row that
// serves that kind of session.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvane::platform {

// What the session's environment says about it; empty when unset.
struct SessionEnvironment {
    std::string session_type;     // XDG_SESSION_TYPE
    std::string wayland_display;  // WAYLAND_DISPLAY
    std::string display;          // DISPLAY
    std::string runtime_dir{};    // XDG_RUNTIME_DIR
    std::string bus_address{};    // DBUS_SESSION_BUS_ADDRESS

    static SessionEnvironment of_this_process();
};

enum class SessionKind { x11, wayland };

// XDG_SESSION_TYPE when it is "x11" or "wayland"; otherwise a session with
// a Wayland socket and no X display is Wayland, and any other is X11 (where
// a missing DISPLAY is the X11 backend's to report).
SessionKind session_kind(const SessionEnvironment& env);

std::string_view kind_name(SessionKind kind);

struct DesktopBackend {
    std::string_view name;
    SessionKind serves;
    // Installs the backend as the current platform (platform::install);
    // throws std::runtime_error with a reason a person can act on.
    void (*install)(const SessionEnvironment& env);
};

// The first row that serves `env`'s kind of session. Throws
// std::runtime_error naming the session when none does.
const DesktopBackend& choose_backend(std::span<const DesktopBackend> backends, const SessionEnvironment& env);

// Installs the chosen row of this build's table for `env`; install_default
// (platform.h) does this for the process's own environment. Linux builds
// only: a Windows build has one desktop backend.
void install_for(const SessionEnvironment& env);

}  // namespace orvane::platform
