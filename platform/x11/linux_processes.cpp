// Programs started on an X display (the Linux form of a session), and ending
// every copy of a program by its executable's name.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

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
        const pid_t pid = pid_;
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    long pid() const override { return pid_; }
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

std::vector<std::string> fresh_environment(const LaunchRequest& request) {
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
    if (request.session > 0) {
        const unsigned display = request.session - 1;
        env["DISPLAY"] = ":" + std::to_string(display);
        if (const auto authority = x11::authority_file_of(display)) env["XAUTHORITY"] = authority->string();
    }
    for (const auto& [name, value] : request.environment) env[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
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

std::set<pid_t> processes_named(const std::string& name) {
    std::set<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t number = static_cast<pid_t>(std::stol(pid));
        if (number != ::getpid() && executable_name(pid) == name && !gone(number)) found.insert(number);
    }
    return found;
}

// Sends `signal` to each and waits up to `grace` for them to go; returns
// those still there.
std::set<pid_t> signal_and_wait(std::set<pid_t> pids, int signal, std::chrono::milliseconds grace) {
    for (const pid_t pid : pids) ::kill(pid, signal);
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
    std::vector<std::string> env = fresh_environment(request);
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

void end_processes_named(const std::string& name) {
    const auto left = signal_and_wait(processes_named(name), SIGTERM, std::chrono::seconds(2));
    signal_and_wait(left, SIGKILL, std::chrono::seconds(2));
}

}  // namespace orvane::platform
