#include "mutter_stack.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mutter_session.h"
#include "session_bus.h"

extern char** environ;

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::optional<uid_t> test_user() {
    if (::geteuid() != 0) return std::nullopt;  // an ordinary user runs the stack as itself
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw StackUnavailable("the test runs as root and there is no user nobody to run a desktop as");
    return nobody->pw_uid;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The compositor is up once both of its interfaces are on the bus and
// PipeWire listens.
bool desktop_ready(const std::string& bus, const std::string& runtime_dir, std::optional<uid_t> uid) {
    if (!fs::exists(runtime_dir + "/pipewire-0")) return false;
    try {
        const auto check = platform::wayland::check_compositor({bus, runtime_dir, uid}, "");
        return check.has_remote_desktop && check.has_screen_cast;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

GroupProcess::GroupProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           std::optional<uid_t> uid, int stdin_fd, int stdout_fd, int stderr_fd) {
    std::vector<std::string> full;
    if (uid) {
        const passwd* entry = ::getpwuid(*uid);
        const gid_t gid = entry ? entry->pw_gid : static_cast<gid_t>(*uid);
        full = {"setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(gid), "--clear-groups"};
    }
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args, envp;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    const int r = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (r != 0) throw std::runtime_error("cannot start " + full[0] + ": " + std::strerror(r));
}

bool GroupProcess::running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

GroupProcess::~GroupProcess() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-pid_, SIGKILL);  // whatever of the group is left
    if (!reaped_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

MutterStack::MutterStack(int width, int height, std::chrono::milliseconds timeout) {
    for (const char* program : {"dbus-run-session", "pipewire", "wireplumber", "mutter", "setpriv"})
        if (on_path(program)) continue;
        else throw StackUnavailable(std::string("no ") + program + " on this machine (scripts/install-deps.sh --test installs it)");
    uid_ = test_user();

    char dir[] = "/tmp/orvane-wayland-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("cannot make a runtime folder");
    runtime_dir_ = dir;
    ::chmod(dir, 0700);
    if (uid_ && ::chown(dir, *uid_, static_cast<gid_t>(-1)) != 0)
        throw std::runtime_error("cannot give the runtime folder to the desktop's user");

    const std::string log = runtime_dir_ + "/stack.log";
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (uid_) [[maybe_unused]] const int r = ::fchown(out, *uid_, static_cast<gid_t>(-1));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The bus address is known only inside dbus-run-session: the script
    // leaves it in the runtime folder. mutter connects to PipeWire once, as
    // it starts, and casts nothing without it: it waits (up to 10 s) for
    // PipeWire's socket.
    const std::string script =
        "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$XDG_RUNTIME_DIR/bus.tmp\" && "
        "mv \"$XDG_RUNTIME_DIR/bus.tmp\" \"$XDG_RUNTIME_DIR/bus-address\"; "
        "pipewire & wireplumber & "
        "i=0; while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
        "exec mutter --headless --no-x11 --virtual-monitor " + size +
        " --wayland-display=wayland-orvane";
    const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + runtime_dir_,
                                          "XDG_RUNTIME_DIR=" + runtime_dir_, "XDG_SESSION_TYPE=wayland",
                                          "LANG=C.UTF-8", "GSETTINGS_BACKEND=memory"};
    session_ = std::make_unique<GroupProcess>(std::vector<std::string>{"dbus-run-session", "--", "sh", "-c", script},
                                              env, uid_, null, out, out);
    ::close(out);
    ::close(null);

    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (!session_->running()) throw std::runtime_error("the desktop stopped while starting:\n" + this->log());
        if (bus_address_.empty()) {
            std::string address = read_file(runtime_dir_ + "/bus-address");
            while (!address.empty() && (address.back() == '\n' || address.back() == ' ')) address.pop_back();
            bus_address_ = address;
        }
        if (!bus_address_.empty() && desktop_ready(bus_address_, runtime_dir_, uid_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the headless desktop did not come up in time:\n" + this->log());
}

MutterStack::~MutterStack() {
    session_.reset();
    std::error_code ec;
    fs::remove_all(runtime_dir_, ec);
}

platform::SessionEnvironment MutterStack::environment() const {
    return {"wayland", "wayland-orvane", "", runtime_dir_, bus_address_};
}

std::string MutterStack::log() const { return read_file(runtime_dir_ + "/stack.log"); }

TestClient::TestClient(const MutterStack& stack, const std::string& program, std::chrono::milliseconds timeout) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    to_child_ = in[1];
    from_child_ = out[0];
    const auto env = stack.environment();
    const std::vector<std::string> vars = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + stack.runtime_dir(),
                                           "XDG_RUNTIME_DIR=" + env.runtime_dir,
                                           "WAYLAND_DISPLAY=" + env.wayland_display, "QT_QPA_PLATFORM=wayland",
                                           "GDK_BACKEND=wayland", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
                                           "LANG=C.UTF-8"};
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    process_ = std::make_unique<GroupProcess>(std::vector<std::string>{program}, vars, stack.user(), in[0], out[1],
                                              null);
    ::close(in[0]);
    ::close(out[1]);
    ::close(null);
    const auto ready = wait_for([](const std::string& line) {
        return line.rfind("ready ", 0) == 0 || line.rfind("unavailable ", 0) == 0;
    }, timeout);
    if (!ready) throw std::runtime_error("the test window did not show within the time-out");
    if (ready->rfind("unavailable ", 0) == 0) throw StackUnavailable(ready->substr(12));
    std::istringstream words(ready->substr(6));
    words >> width_ >> height_;
}

TestClient::~TestClient() {
    if (to_child_ >= 0) ::close(to_child_);
    process_.reset();
    if (from_child_ >= 0) ::close(from_child_);
}

void TestClient::send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(to_child_, text.data(), text.size());
}

std::optional<std::string> TestClient::next_line(Clock::time_point deadline) {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{from_child_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(from_child_, buffer, sizeof(buffer));
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> TestClient::wait_for(const std::function<bool(const std::string&)>& match,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (auto line = next_line(deadline))
        if (match(*line)) return line;
    return std::nullopt;
}

std::optional<std::string> TestClient::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
    return wait_for([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout);
}

std::vector<std::string> TestClient::drain(std::chrono::milliseconds quiet) {
    std::vector<std::string> lines;
    while (auto line = next_line(Clock::now() + quiet)) lines.push_back(*line);
    return lines;
}

std::string to_hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out.empty() ? "-" : out;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace orvane::test
