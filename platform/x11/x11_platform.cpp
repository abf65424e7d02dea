// The X11 desktop backend, a row of the Linux backend table: one X
// connection per concern (capture per streaming thread, input, clipboard
// owner thread), sessions as displays.
#include <X11/Xlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "linux_desktops.h"
#include "linux_folders.h"
#include "orvane/platform/platform.h"
#include "x11_backend.h"
#include "x11_capture.h"
#include "x11_clipboard.h"
#include "x11_input.h"
#include "x11_sessions.h"

namespace orvane::platform::x11 {

void install(const SessionEnvironment& env) {
    XInitThreads();
    if (env.display.empty())
        throw std::runtime_error("no X display: set DISPLAY to the desktop to control (for example :0)");
    const char* display = env.display.c_str();
    // Fail early and clearly when the display cannot be reached.
    Display* probe = XOpenDisplay(display);
    if (!probe) throw std::runtime_error(std::string("cannot open X display ") + display);
    XCloseDisplay(probe);

    Platform p;
    p.input = std::make_shared<X11Input>(display);
    p.desktops = std::make_shared<linux_common::LinuxDesktops>();
    p.clipboard = std::make_shared<X11Clipboard>(display);
    const auto sessions = std::make_shared<X11Sessions>(program_dir() / "orvane-prompt");
    p.sessions = sessions;
    p.folders = std::make_shared<linux_common::LinuxFolders>(
        [sessions] { return sessions->why_user_unknown(sessions->process_session_id()); });
    const std::string name = display;
    p.make_capturer = [name]() -> std::unique_ptr<ScreenCapturer> { return std::make_unique<X11Capturer>(name); };
    // The helper inherits its end of a socket pair: there is no port that
    // another local program could connect to or take over, and no token.
    p.launch_helper_on_socket = [](SessionId session, int descriptor) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) throw std::runtime_error("cannot find this program's executable: " + ec.message());
        return launch_in_session(
            {session, self, {"--helper-socket", std::to_string(descriptor)}, program_dir(), {}, {descriptor}});
    };
    platform::install(std::move(p));
}

}  // namespace orvane::platform::x11
