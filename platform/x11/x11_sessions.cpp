#include "x11_sessions.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "user_spawn.h"
#include "x11_displays.h"

extern char** environ;

namespace orvane::platform::x11 {

using linux_common::AUTHORITY_FD;
using linux_common::display_user;
using linux_common::find_display_user;
using linux_common::LinuxUser;
using linux_common::listening_displays;
using linux_common::LoginSessions;
using linux_common::session_of_display;
using linux_common::user_named;
using linux_common::user_with_uid;
using linux_common::why_no_account;

namespace {

constexpr uid_t NOBODY = 65534;
constexpr std::size_t MAX_AUTHORITY = 64 * 1024;

// The environment of this process with DISPLAY replaced.
std::vector<std::string> environment_with_display(SessionId session) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=:" + std::to_string(session - 1));
    return env;
}

// A small environment of `user`'s own for a program on the display; the X
// authority, when there is one, is handed over by descriptor.
std::vector<std::string> environment_of(const LinuxUser& user, SessionId session, bool with_authority) {
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + user.home, "USER=" + user.name,
                                    "LOGNAME=" + user.name, "DISPLAY=:" + std::to_string(session - 1)};
    if (const char* lang = std::getenv("LANG")) env.push_back(std::string("LANG=") + lang);
    if (with_authority) env.push_back("XAUTHORITY=/proc/self/fd/" + std::to_string(AUTHORITY_FD));
    return env;
}

// The X authority this process uses, read with its own rights; nothing
// when it has none named or cannot read it.
std::optional<std::string> own_authority() {
    const char* path = std::getenv("XAUTHORITY");
    if (!path || !*path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(MAX_AUTHORITY, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

X11Sessions::X11Sessions(std::filesystem::path prompt_program, std::filesystem::path socket_dir,
                         std::shared_ptr<LoginSessions> logind)
    : prompt_program_(std::move(prompt_program)), socket_dir_(std::move(socket_dir)), logind_(std::move(logind)) {}

std::optional<uid_t> X11Sessions::display_uid(SessionId session) const {
    if (session == 0) return std::nullopt;
    return display_user(*logind_, socket_dir_, session - 1);
}

std::optional<LinuxUser> X11Sessions::prompt_user(SessionId session) const {
    if (::geteuid() != 0) return std::nullopt;  // a user's agent shows its own boxes
    const std::optional<uid_t> uid = display_uid(session);
    if (uid == 0u) return std::nullopt;  // logind says the desktop is root's
    if (auto user = uid ? user_with_uid(*uid) : user_named("nobody")) return user;
    // A user without an entry in the password database.
    return LinuxUser{"nobody", uid.value_or(NOBODY), NOBODY, {NOBODY}, "/"};
}

SessionId X11Sessions::process_session_id() { return session_of_display(std::getenv("DISPLAY")); }

std::vector<SessionId> X11Sessions::active_sessions() { return listening_displays(socket_dir_); }

int X11Sessions::send_message(SessionId session, const std::string& title, const std::string& text,
                              int timeout_seconds) {
    if (session == 0) return -ENXIO;  // no display to show a box on
    const std::string timeout = std::to_string(timeout_seconds);
    const std::vector<std::string> argv = {prompt_program_.string(), title, text, timeout};
    const std::optional<LinuxUser> user = prompt_user(session);
    const std::optional<std::string> authority = user ? own_authority() : std::nullopt;
    const std::vector<std::string> env =
        user ? environment_of(*user, session, authority.has_value()) : environment_with_display(session);

    return prompts_.run(argv, env, user, authority, timeout_seconds);
}

std::string X11Sessions::session_user(SessionId session) {
    const std::optional<uid_t> uid = display_uid(session);
    if (!uid) return "";
    const auto user = user_with_uid(*uid);
    return user ? user->name : "";
}

std::string X11Sessions::why_user_unknown(SessionId session) const {
    if (session == 0) return "this process runs on no X display";
    return why_no_account(find_display_user(*logind_, socket_dir_, session - 1));
}

void X11Sessions::close_messages() { prompts_.close_all(); }

std::string X11Sessions::setup_problem() const {
    if (::access(prompt_program_.c_str(), X_OK) == 0) return "";
    return "the prompt program " + prompt_program_.string() +
           " is missing: access requests cannot be shown and are rejected";
}

}  // namespace orvane::platform::x11
