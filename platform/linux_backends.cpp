// The Linux desktop backends, one row each: the program installs the one
// that serves the session it runs in.
#include <array>

#include "orvane/platform/desktop_backends.h"
#include "orvane/platform/platform.h"
#include "wayland_backend.h"
#include "x11_backend.h"

namespace orvane::platform {

namespace {
constexpr std::array<DesktopBackend, 2> BACKENDS = {{
    {"x11", SessionKind::x11, &x11::install},
    {"wayland", SessionKind::wayland, &wayland::install},
}};
}  // namespace

void install_for(const SessionEnvironment& env) { choose_backend(BACKENDS, env).install(env); }

void install_default() { install_for(SessionEnvironment::of_this_process()); }

}  // namespace orvane::platform
