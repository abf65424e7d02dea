// Programs started on an X display (the Linux form of a session), and ending
// processes: every copy of a program by its executable's name, or every
// process that this one started.
#include "linux_processes.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "child_reaper.h"
#include "orvane/platform/processes.h"
#include "x11_displays.h"

namespace orvane::platform {

namespace {

class ChildProcess : public Process {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() override {
        if (reaped_) return;
        // The child is not ours to end; it is reaped whenever it does.
        ChildReaper::instance().adopt(pid_);
    }
    long pid() const override { return pid_; }
    // Until it is reaped the number cannot go to another process.
    void end() override {
        if (!reaped_) ::kill(pid_, SIGKILL);
    }
    bool alive() override {
        if (reaped_) return false;
        const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
        if (done == 0) return true;
        reaped_ = true;  // ended, or not a child of ours any more
        return false;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// A sealed file in memory with `text`: how the X authority of a display is
// handed to a program started there, which finds it as /proc/self/fd/N.
// Nothing on disk names it, so no one can put another file in its place.
Descriptor in_memory_file(const char* name, const std::string& text) {
    Descriptor file(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("writing the X authority: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    return file;
}

std::map<std::string, std::string> fresh_environment(const LaunchRequest& request) {
    std::map<std::string, std::string> env = {{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin"}};
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found) {
        env["HOME"] = found->pw_dir;
        env["USER"] = env["LOGNAME"] = found->pw_name;
        env["SHELL"] = found->pw_shell;
    }
    if (const char* lang = std::getenv("LANG")) env["LANG"] = lang;
    if (request.session > 0) env["DISPLAY"] = ":" + std::to_string(request.session - 1);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The name of a process's executable, "" when it cannot be read (another
// user's process without the rights, a kernel thread, a process gone).
std::string executable_name(const std::string& pid) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).filename().string();
    const std::string deleted = " (deleted)";  // replaced on disk while running
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    return exe;
}

// True once the process is gone or only a zombie waiting for its parent.
bool gone(pid_t pid) {
    ::waitpid(pid, nullptr, WNOHANG);  // reaps it when it is a child of ours
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto state = text.rfind(')');
    return state == std::string::npos || state + 2 >= text.size() || text[state + 2] == 'Z';
}

// The parent of each process on the machine.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const auto after_name = text.rfind(')');
        if (after_name == std::string::npos || after_name + 4 >= text.size()) continue;
        found[static_cast<pid_t>(std::stol(pid))] = static_cast<pid_t>(std::atol(text.c_str() + after_name + 4));
    }
    return found;
}

bool descends_from(pid_t pid, pid_t ancestor, const std::map<pid_t, pid_t>& parent_of) {
    for (int depth = 0; depth < 4096; ++depth) {
        const auto up = parent_of.find(pid);
        if (up == parent_of.end() || up->second <= 0) return false;
        if (up->second == ancestor) return true;
        pid = up->second;
    }
    return false;
}

std::set<pid_t> descendants(const std::string& name) {
    const auto parent_of = parents();
    std::set<pid_t> found;
    for (const auto& [pid, parent] : parent_of)
        if (descends_from(pid, ::getpid(), parent_of) && !gone(pid) &&
            (name.empty() || executable_name(std::to_string(pid)) == name))
            found.insert(pid);
    return found;
}

// Signals `pid` only while it is still a descendant of this process: a pid
// file descriptor holds on to the process, so a number that was given to
// another process in between is not signalled.
void signal_descendant(pid_t pid, int signal) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        if (errno == ENOSYS) ::kill(pid, signal);  // a kernel before 5.3
        return;
    }
    const Descriptor owned(handle);
    if (descends_from(pid, ::getpid(), parents())) ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
}

// Sends `signal` to each and waits up to `grace` for them to go; returns
// those still there.
std::set<pid_t> signal_and_wait(std::set<pid_t> pids, int signal, std::chrono::milliseconds grace,
                                void (*send)(pid_t, int)) {
    for (const pid_t pid : pids) send(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!pids.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(pids, gone);
        if (!pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pids;
}

}  // namespace

std::unique_ptr<Process> launch_in_session(const LaunchRequest& request) {
    std::vector<std::string> args = {request.program.string()};
    args.insert(args.end(), request.args.begin(), request.args.end());
    std::vector<int> inherited = request.inherited;
    for (const int fd : inherited)
        if (fd < 3) throw std::runtime_error("descriptor " + std::to_string(fd) + " cannot be handed on");
    std::map<std::string, std::string> variables = fresh_environment(request);
    Descriptor authority;  // open until the child has its copy
    if (request.session > 0) {
        if (const auto cookies = linux_common::authority_of(request.session - 1)) {
            authority = in_memory_file("xauthority", *cookies);
            variables["XAUTHORITY"] = "/proc/self/fd/" + std::to_string(authority.get());
            inherited.push_back(authority.get());
        }
    }
    for (const auto& [name, value] : request.environment) variables[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    auto argv = pointers(args);
    auto envp = pointers(env);

    // The child reports a failed exec (its errno) through this pipe, which
    // closes unread when the exec succeeds.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error(std::strerror(err));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        int err = 0;
        if (::chdir(request.directory.c_str()) != 0) err = errno;
        if (err == 0) {
            ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
            for (const int fd : inherited)
                if (::fcntl(fd, F_SETFD, 0) != 0) err = errno;
        }
        if (err == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            err = errno;
        }
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t got;
    while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == sizeof err) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw std::runtime_error(request.program.string() + ": " + std::strerror(err));
    }
    return std::make_unique<ChildProcess>(pid);
}

void adopt_orphans() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw std::runtime_error(std::string("cannot keep the processes started from here: ") + std::strerror(errno));
}

void end_descendants(const std::string& name) {
    const auto left = signal_and_wait(descendants(name), SIGTERM, std::chrono::seconds(2), signal_descendant);
    signal_and_wait(left, SIGKILL, std::chrono::seconds(2), signal_descendant);
}

}  // namespace orvane::platform
