#include "orvane/platform/desktop_backends.h"

#include <cstdlib>
#include <stdexcept>

namespace orvane::platform {

namespace {
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

SessionEnvironment SessionEnvironment::of_this_process() {
    return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
            variable("XDG_RUNTIME_DIR"), variable("DBUS_SESSION_BUS_ADDRESS")};
}

SessionKind session_kind(const SessionEnvironment& env) {
    if (env.session_type == "x11") return SessionKind::x11;
    if (env.session_type == "wayland") return SessionKind::wayland;
    if (!env.wayland_display.empty() && env.display.empty()) return SessionKind::wayland;
    return SessionKind::x11;
}

std::string_view kind_name(SessionKind kind) { return kind == SessionKind::wayland ? "Wayland" : "X11"; }

const DesktopBackend& choose_backend(std::span<const DesktopBackend> backends, const SessionEnvironment& env) {
    const SessionKind kind = session_kind(env);
    for (const DesktopBackend& backend : backends)
        if (backend.serves == kind) return backend;
    throw std::runtime_error("this is a " + std::string(kind_name(kind)) +
                             " session, which this build cannot capture or control; run the agent in an X11 session");
}

}  // namespace orvane::platform
