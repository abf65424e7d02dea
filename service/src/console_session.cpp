#include "orvane/service/console_session.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "display_user.h"
#include "x11_displays.h"

namespace orvane::service {

namespace {

// The X display of the active session on seat0, "" when logind is not
// running here or that session has no X display (a text console, Wayland).
std::string logind_console_display() {
    char* session = nullptr;
    if (sd_seat_get_active("seat0", &session, nullptr) < 0 || !session) return "";
    const std::unique_ptr<char, decltype(&std::free)> owned_session(session, &std::free);
    char* display = nullptr;
    if (sd_session_get_display(session, &display) < 0 || !display) return "";
    const std::unique_ptr<char, decltype(&std::free)> owned_display(display, &std::free);
    return display;
}

}  // namespace

SessionId console_session(const std::filesystem::path& socket_dir) {
    const std::string display = logind_console_display();
    if (!display.empty())
        if (const SessionId session = platform::x11::session_of_display(display.c_str())) return session;
    for (const SessionId session : platform::x11::listening_displays(socket_dir))
        if (const auto server = platform::x11::x_server_of(session - 1, socket_dir); server && server->uid == 0)
            return session;
    return INVALID_SESSION;
}

}  // namespace orvane::service
