// The Wayland desktop backend: one mutter session shared by capture, input
// and the clipboard; the prompt is a Wayland client of the session's user.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "linux_desktops.h"
#include "linux_folders.h"
#include "mutter_desktop.h"
#include "orvane/platform/platform.h"
#include "wayland_backend.h"
#include "wayland_capture.h"
#include "wayland_clipboard.h"
#include "wayland_input.h"
#include "wayland_sessions.h"

namespace orvane::platform::wayland {

namespace {

std::optional<uid_t> owner_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

}  // namespace

void install(const SessionEnvironment& env) {
    if (env.runtime_dir.empty())
        throw std::runtime_error("a Wayland session needs XDG_RUNTIME_DIR: set it to the session user's runtime folder");
    if (env.bus_address.empty())
        throw std::runtime_error("a Wayland session needs DBUS_SESSION_BUS_ADDRESS: set it to the session's bus");
    const DesktopAddress address{env.bus_address, env.runtime_dir, owner_of(env.runtime_dir)};
    // An agent running as root connects as the folder's owner: with no
    // owner it would connect as root.
    if (::geteuid() == 0 && !address.owner)
        throw std::runtime_error("cannot tell whose Wayland session this is: XDG_RUNTIME_DIR " + env.runtime_dir +
                                 " cannot be read");
    const CompositorCheck check = check_compositor(address, env.wayland_display);
    if (!check.has_remote_desktop || !check.has_screen_cast) {
        const std::string who = check.compositor.empty() ? "this Wayland compositor" : "the compositor " + check.compositor;
        throw std::runtime_error(
            who + " offers " + (check.has_remote_desktop || check.has_screen_cast ? "only one" : "neither") +
            " of org.gnome.Mutter.RemoteDesktop and org.gnome.Mutter.ScreenCast on the session bus; Wayland "
            "desktops are supported under GNOME (mutter), other desktops in an X11 session");
    }
    auto desktop = std::make_shared<MutterDesktop>(address);

    Platform p;
    p.input = std::make_shared<WaylandInput>(desktop);
    p.desktops = std::make_shared<linux_common::LinuxDesktops>();
    p.clipboard = std::make_shared<WaylandClipboard>(desktop);
    p.sessions = std::make_shared<WaylandSessions>(program_dir() / "orvane-prompt", env, address.owner);
    p.folders = std::make_shared<linux_common::LinuxFolders>();
    p.make_capturer = [desktop]() -> std::unique_ptr<ScreenCapturer> {
        return std::make_unique<WaylandCapturer>(desktop);
    };
    p.backend_state = desktop;
    platform::install(std::move(p));
}

}  // namespace orvane::platform::wayland
