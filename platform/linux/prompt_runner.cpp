#include "prompt_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "orvane/platform/sessions.h"
#include "user_spawn.h"

namespace orvane::platform::linux_common {

int PromptRunner::run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::optional<LinuxUser>& user, const std::optional<std::string>& authority,
                      int timeout_seconds) {
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        pid = spawn_program(argv, env, user, authority);
        if (pid < 0) return pid;
        shown_.insert(pid);
    }
    // The box closes itself after `timeout_seconds`; one that never got to
    // show (a display that accepts connections but never answers) is ended
    // 10 s after that (time enough for a slow start), so no prompt leaves a
    // process or thread behind. It is reaped under the lock that
    // close_all signals under, so a reaped number (free for another
    // process) is never signalled.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds + 10);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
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
        case 6: return ANSWER_YES;
        case 7: return ANSWER_NO;
        case 100: return ANSWER_TIMEOUT;
        default: return -EIO;
    }
}

void PromptRunner::close_all() {
    std::lock_guard lock(mutex_);
    for (const pid_t pid : shown_) ::kill(pid, SIGTERM);
}

}  // namespace orvane::platform::linux_common
