#include "wayland_sessions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "linux_user.h"

namespace orvane::platform::wayland {

WaylandSessions::WaylandSessions(std::filesystem::path prompt_program, SessionEnvironment env,
                                 std::optional<uid_t> owner)
    : prompt_program_(std::move(prompt_program)), env_(std::move(env)), owner_(owner) {}

std::vector<SessionId> WaylandSessions::active_sessions() {
    std::error_code ec;
    const std::filesystem::path socket =
        std::filesystem::path(env_.runtime_dir) / (env_.wayland_display.empty() ? "wayland-0" : env_.wayland_display);
    if (std::filesystem::is_socket(socket, ec)) return {DESKTOP_SESSION};
    return {};
}

std::vector<std::string> WaylandSessions::prompt_environment(const std::string& home, const std::string& user) const {
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                                    "XDG_RUNTIME_DIR=" + env_.runtime_dir,
                                    "WAYLAND_DISPLAY=" + (env_.wayland_display.empty() ? "wayland-0" : env_.wayland_display),
                                    "DBUS_SESSION_BUS_ADDRESS=" + env_.bus_address, "XDG_SESSION_TYPE=wayland",
                                    "QT_QPA_PLATFORM=wayland"};
    if (!user.empty()) {
        env.push_back("USER=" + user);
        env.push_back("LOGNAME=" + user);
    }
    if (const char* lang = std::getenv("LANG")) env.push_back(std::string("LANG=") + lang);
    return env;
}

int WaylandSessions::send_message(SessionId session, const std::string& title, const std::string& text,
                                  int timeout_seconds) {
    if (session != DESKTOP_SESSION) return -ENXIO;
    const std::vector<std::string> argv = {prompt_program_.string(), title, text, std::to_string(timeout_seconds)};
    // Root shows the box as the desktop's user: only that user may use the
    // Wayland socket, and the box must not run as root on their desktop.
    std::optional<linux_common::LinuxUser> user;
    if (::geteuid() == 0 && owner_ && *owner_ != 0) {
        user = linux_common::user_with_uid(*owner_);
        if (!user) user = linux_common::LinuxUser{"", *owner_, static_cast<gid_t>(*owner_), {}, "/"};
    }
    const std::string home = user ? user->home : (std::getenv("HOME") ? std::getenv("HOME") : "/");
    return prompts_.run(argv, prompt_environment(home, user ? user->name : ""), user, std::nullopt, timeout_seconds);
}

std::string WaylandSessions::session_user(SessionId session) {
    if (session != DESKTOP_SESSION || !owner_) return "";
    const auto user = linux_common::user_with_uid(*owner_);
    return user ? user->name : "";
}

std::string WaylandSessions::setup_problem() const {
    if (::access(prompt_program_.c_str(), X_OK) == 0) return "";
    return "the prompt program " + prompt_program_.string() +
           " is missing: access requests cannot be shown and are rejected";
}

}  // namespace orvane::platform::wayland
