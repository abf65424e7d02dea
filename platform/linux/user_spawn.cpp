#include "user_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::platform::linux_common {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// An anonymous file holding `bytes`, readable through /proc by whoever
// holds its descriptor.
int memory_file(const std::string& bytes) {
    const int fd = ::memfd_create("orvane-authority", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace

pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::optional<LinuxUser>& user, const std::optional<std::string>& authority) {
    const std::vector<char*> args = pointers(argv);
    const std::vector<char*> envp = pointers(env);
    const int auth_fd = authority ? memory_file(*authority) : -1;
    if (authority && auth_fd < 0) return -errno;
    // The child reports a failed start (its errno) through this pipe, which
    // closes unread when the exec succeeds.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        if (auth_fd >= 0) ::close(auth_fd);
        return -err;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int err = 0;
        if (auth_fd >= 0 && (auth_fd == AUTHORITY_FD ? ::fcntl(auth_fd, F_SETFD, 0) : ::dup2(auth_fd, AUTHORITY_FD)) < 0)
            err = errno;
        // Groups and group first: once the user changes, they cannot.
        if (!err && user &&
            (::setgroups(user->groups.size(), user->groups.data()) != 0 ||
             ::setresgid(user->gid, user->gid, user->gid) != 0 || ::setresuid(user->uid, user->uid, user->uid) != 0))
            err = errno;
        if (!err) {
            ::execve(args[0], args.data(), envp.data());
            err = errno;
        }
        while (::write(report[1], &err, sizeof err) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    const int fork_error = pid < 0 ? errno : 0;
    ::close(report[1]);
    if (auth_fd >= 0) ::close(auth_fd);
    if (pid < 0) {
        ::close(report[0]);
        return -fork_error;
    }
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n != sizeof child_error) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -child_error;
}

}  // namespace orvane::platform::linux_common
