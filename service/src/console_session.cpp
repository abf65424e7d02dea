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

std::optional<uid_t> logind_wayland_console() {
    char* session = nullptr;
    if (sd_seat_get_active("seat0", &session, nullptr) < 0 || !session) return std::nullopt;
    const std::unique_ptr<char, decltype(&std::free)> owned_session(session, &std::free);
    char* type = nullptr;
    if (sd_session_get_type(session, &type) < 0 || !type) return std::nullopt;
    const std::unique_ptr<char, decltype(&std::free)> owned_type(type, &std::free);
    uid_t uid = 0;
    if (std::string(type) != "wayland" || sd_session_get_uid(session, &uid) < 0) return std::nullopt;
    return uid;
}

std::map<std::string, std::string> wayland_session_environment(uid_t uid, const std::filesystem::path& runtime_root) {
    namespace fs = std::filesystem;
    const fs::path runtime = runtime_root / std::to_string(uid);
    std::error_code ec;
    if (!fs::is_directory(runtime, ec)) return {};
    std::string display;
    for (const auto& entry : fs::directory_iterator(runtime, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("wayland-", 0) != 0 || !entry.is_socket(ec)) continue;
        if (display.empty() || name < display) display = name;
    }
    return {{"XDG_SESSION_TYPE", "wayland"},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()},
            {"WAYLAND_DISPLAY", display.empty() ? "wayland-0" : display}};
}

SessionId console_session(const std::filesystem::path& socket_dir) {
    if (const auto uid = logind_wayland_console()) return WAYLAND_SESSIONS + *uid;
    const std::string display = logind_console_display();
    if (!display.empty())
        if (const SessionId session = platform::linux_common::session_of_display(display.c_str())) return session;
    for (const SessionId session : platform::linux_common::listening_displays(socket_dir))
        if (const auto server = platform::linux_common::x_server_of(session - 1, socket_dir); server && server->uid == 0)
            return session;
    return INVALID_SESSION;
}

}  // namespace orvane::service
