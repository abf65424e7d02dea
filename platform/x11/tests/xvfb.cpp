#include "xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const SpawnAttributes attr;
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], actions, attr.get(), args.data(), envp.data());
    return rc == 0 ? pid : -1;
}

std::vector<std::string> environment_with_display(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

// Sends SIGTERM, then SIGKILL when the process lingers, and reaps it.
int stop_process(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// The address of display :number's socket, in the file system or (with
// a leading NUL) in the abstract namespace.
socklen_t x_socket_address(int number, bool abstract, sockaddr_un& addr) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
}

// A display number is in use while its lock file, its socket file or its
// abstract socket exists; a dying server keeps the abstract one a little
// after removing the files.
bool display_in_use(int number) {
    if (exists("/tmp/.X11-unix/X" + std::to_string(number)) || exists("/tmp/.X" + std::to_string(number) + "-lock"))
        return true;
    Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    const socklen_t len = x_socket_address(number, true, addr);
    return bind(probe.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0;
}

pid_t peer_pid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
}

// The process listening on display :number's socket file, -1 for none.
// A bare connect, so that no Xlib connection is ever made to a server of
// somebody else's: Xlib ends the process when such a server goes away
// under it.
pid_t listener_pid(int number) {
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    const socklen_t len = x_socket_address(number, false, addr);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return -1;
    return peer_pid(fd.get());
}

enum class Start { ready, taken, timed_out };

// Waits for the server we started on :number to accept an X connection.
Start wait_ready(pid_t pid, int number, Clock::time_point deadline) {
    const std::string name = ":" + std::to_string(number);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return Start::taken;  // it gave up: number in use
        const pid_t listener = listener_pid(number);
        if (listener > 0 && listener != pid) return Start::taken;  // another server won the number
        if (listener == pid) {
            if (Display* dpy = XOpenDisplay(name.c_str())) {
                const bool ours = peer_pid(ConnectionNumber(dpy)) == pid;
                XCloseDisplay(dpy);
                return ours ? Start::ready : Start::taken;
            }
        }
        if (Clock::now() > deadline) return Start::timed_out;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

uid_t uid_without_account() {
    for (uid_t uid = 4242;; ++uid)
        if (!getpwuid(uid)) return uid;
}

SpawnAttributes::SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }

Xvfb::Xvfb(std::vector<std::string> extra_args, std::chrono::milliseconds timeout, const std::string& user) {
    std::vector<std::string> as_user;
    if (!user.empty()) {
        const bool numeric = user.find_first_not_of("0123456789") == std::string::npos;
        const passwd* entry = numeric ? nullptr : getpwnam(user.c_str());
        if (!numeric && !entry) throw std::runtime_error("no user " + user);
        const std::string uid = numeric ? user : std::to_string(entry->pw_uid);
        const std::string gid = numeric ? user : std::to_string(entry->pw_gid);
        // setpriv runs the server in its own process, so its ID is the server's.
        as_user = {"setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups"};
        // Only root may make the socket folder as X servers expect it.
        mkdir("/tmp/.X11-unix", 01777);
        chmod("/tmp/.X11-unix", 01777);
    }
    const auto deadline = Clock::now() + timeout;
    for (int n = 90; n < 400 && Clock::now() < deadline; ++n) {
        if (display_in_use(n)) continue;
        std::vector<std::string> argv = as_user;
        const std::vector<std::string> server = {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1920x1080x24",
                                                 "-nolisten", "tcp", "-ac", "-noreset"};
        argv.insert(argv.end(), server.begin(), server.end());
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        const pid_t pid = spawn(argv, env, &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (pid < 0) throw std::runtime_error("cannot start Xvfb: " + std::string(std::strerror(errno)));

        const Start start = wait_ready(pid, n, deadline);
        if (start == Start::ready) {
            pid_ = pid;
            number_ = n;
            name_ = ":" + std::to_string(n);
            return;
        }
        stop_process(pid);
        if (start == Start::timed_out) break;
    }
    throw std::runtime_error("no Xvfb display came up");
}

Xvfb::~Xvfb() {
    if (pid_ > 0) stop_process(pid_);
}

CommandResult run_on_display(const std::string& display, const std::vector<std::string>& argv,
                             const std::string& input, std::chrono::milliseconds timeout) {
    static const bool sigpipe_ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
        return true;
    }();
    (void)sigpipe_ignored;

    CommandResult result;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return result;
    Fd in_r(in[0]), in_w(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    Fd out_r(out[0]), out_w(out[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    const pid_t pid = spawn(argv, environment_with_display(display), &actions);
    posix_spawn_file_actions_destroy(&actions);
    in_r.reset();
    out_w.reset();
    if (pid < 0) return result;
    fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
    fcntl(out_r.get(), F_SETFL, O_NONBLOCK);

    std::size_t written = 0;
    if (input.empty()) in_w.reset();
    const auto drain = [&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(out_r.get(), buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
        return n == 0;  // end of file
    };
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        // Once the program itself has exited, what it wrote is in the pipe;
        // a background child of it may keep the pipe open for ever.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            drain();
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result;
        }
        pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {in_w.get(), POLLOUT, 0}};
        poll(fds, in_w.get() >= 0 ? 2 : 1, 20);
        if (drain()) out_r.reset();
        if (in_w.get() >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_w.get(), input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (written == input.size() || (n < 0 && errno != EAGAIN)) in_w.reset();
        }
    }
}

}  // namespace orvane::test
