#include "x11_sessions.h"

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "x11_displays.h"

extern char** environ;

namespace orvane::platform::x11 {

namespace {

// The environment of this process with DISPLAY replaced.
std::vector<std::string> environment_with_display(SessionId session) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=:" + std::to_string(session - 1));
    return env;
}

}  // namespace

X11Sessions::X11Sessions(std::filesystem::path prompt_program, std::filesystem::path socket_dir)
    : prompt_program_(std::move(prompt_program)), socket_dir_(std::move(socket_dir)) {}

std::filesystem::path X11Sessions::socket_path(SessionId session) const {
    return socket_dir_ / ("X" + std::to_string(session - 1));
}

SessionId X11Sessions::process_session_id() { return session_of_display(std::getenv("DISPLAY")); }

std::vector<SessionId> X11Sessions::active_sessions() { return listening_displays(socket_dir_); }

int X11Sessions::send_message(SessionId session, const std::string& title, const std::string& text,
                              int timeout_seconds) {
    if (session == 0) return -ENXIO;  // no display to show a box on
    const std::string timeout = std::to_string(timeout_seconds);
    std::vector<std::string> args = {prompt_program_.string(), title, text, timeout};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with_display(session);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    {
        std::lock_guard lock(shown_mutex_);
        if (const int rc = ::posix_spawn(&pid, prompt_program_.c_str(), nullptr, nullptr, argv.data(), envp.data());
            rc != 0)
            return -rc;
        shown_.insert(pid);
    }
    // The box closes itself after `timeout_seconds`; one that never got to
    // show (a display that accepts connections but never answers) is ended
    // 10 s after that (time enough for a slow start), so no prompt leaves a
    // process or thread behind. It is reaped under the lock that
    // close_messages signals under, so a reaped number (free for another
    // process) is never signalled.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds + 10);
    for (;;) {
        {
            std::lock_guard lock(shown_mutex_);
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) {
                shown_.erase(pid);
                if (done < 0) return -errno;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                shown_.erase(pid);
                return -ETIMEDOUT;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Exit codes are 8 bits: the dialog reports 6 (Yes), 7 (No) and 100
    // for its own time-out. Anything else (it could not open the display,
    // was killed, got bad arguments) is a failed call: a negated error code.
    if (!WIFEXITED(status)) return -EIO;
    switch (WEXITSTATUS(status)) {
        case 6: return IDYES;
        case 7: return IDNO;
        case 100: return IDTIMEOUT;
        default: return -EIO;
    }
}

std::string X11Sessions::session_user(SessionId session) {
    if (session == 0) return "";
    struct stat st {};
    if (::stat(socket_path(session).c_str(), &st) != 0) return "";
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(st.st_uid, &entry, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return found->pw_name;
}

void X11Sessions::close_messages() {
    std::lock_guard lock(shown_mutex_);
    for (const pid_t pid : shown_) ::kill(pid, SIGTERM);
}

std::string X11Sessions::setup_problem() const {
    if (::access(prompt_program_.c_str(), X_OK) == 0) return "";
    return "the prompt program " + prompt_program_.string() +
           " is missing: access requests cannot be shown and are rejected";
}

}  // namespace orvane::platform::x11
