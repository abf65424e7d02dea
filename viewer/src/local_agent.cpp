#include "orvane/viewer/local_agent.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orvane/errors.h"
#include "orvane/text_file.h"
#include "orvane/utf8.h"

extern "C" char** environ;

namespace orvane::viewer {

namespace fs = std::filesystem;

namespace {

constexpr const char* ID_FILE = "agent_id.txt";
constexpr const char* PASSWORD_FILE = "agent_password.txt";

// An empty path would otherwise look for the ID file in the working folder.
bool holds_id(const fs::path& dir) {
    std::error_code ec;
    return !dir.empty() && fs::exists(dir / ID_FILE, ec);
}

// The value of the unit's first ExecStart= line, taken literally.
std::optional<std::string> exec_start(const fs::path& unit_file) {
    const auto text = read_small_file(unit_file);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // systemd allows blanks around the '='.
        if (eq != std::string::npos && utf8_trim(std::string_view(line).substr(0, eq)) == "ExecStart") {
            std::string command = utf8_trim(std::string_view(line).substr(eq + 1));
            // systemd's prefixes ("-" ignore failure, "@", "+", "!", ":") are not part of the path.
            command.erase(0, command.find_first_not_of("-@+!:"));
            return command;
        }
    }
    return std::nullopt;
}

std::string errno_text(const fs::path& path, int err) { return path.string() + ": " + std::strerror(err); }

// 0 or the errno of a partial write.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Replaces the password file's content, or deletes it for the empty text.
// Returns 0 or the errno of the step that failed, so callers can tell a
// refusal for lack of rights from other failures.
int store_password(const fs::path& file, const std::string& password) {
    if (password.empty()) {
        if (::unlink(file.c_str()) == 0) return 0;
        return errno == ENOENT ? 0 : errno;
    }
    // Rewritten in place: the file may be writable where its folder is not.
    // Never through a link (the elevated copy writes as root), and readable
    // by its owner alone, also when an older file was readable by others:
    // the mode is made private before the old content goes.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) err = errno;
    else if (::ftruncate(fd, 0) != 0) err = errno;
    else err = write_all(fd, password);
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

// Runs a program found through PATH and waits for it. With `out`, its
// standard output is captured there and its errors are discarded; else it
// shares ours (pkexec may need the terminal for its prompt). With `input`,
// that text is the program's whole standard input; it is written before the
// program starts, so it must fit into a pipe (MAX_PASSWORD_BYTES does).
// Returns the wait status, or nullopt when the program could not be started.
std::optional<int> run(const std::vector<std::string>& args, std::string* out, const std::string* input = nullptr) {
    if (args.empty()) return std::nullopt;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in_fds[2] = {-1, -1};
    if (input) {
        if (::pipe2(in_fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        const int err = write_all(in_fds[1], *input);
        ::close(in_fds[1]);
        if (err != 0) {
            ::close(in_fds[0]);
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, in_fds[0], STDIN_FILENO);
    }
    int pipe_fds[2] = {-1, -1};
    if (out) {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) ::close(in_fds[0]);

    if (out) {
        ::close(pipe_fds[1]);  // so the read ends when the child's copy closes
        char buf[512];
        while (rc == 0) {
            const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            if (n > 0) out->append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) break;
        }
        ::close(pipe_fds[0]);
    }
    if (rc != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    return status;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

fs::path viewer_dir(const LocalAgentConfig& config) {
    return config.viewer_dir.empty() ? exe_dir() : config.viewer_dir;
}

}  // namespace

fs::path exe_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

std::optional<std::string> group_id(const std::string& digits) {
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); i += 3) {
        if (i > 0) grouped += ' ';
        grouped += digits.substr(i, 3);
    }
    return grouped;
}

std::optional<std::string> executable_of(const std::string& command_line) {
    if (command_line.starts_with('"')) {
        const auto close = command_line.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        return command_line.substr(1, close - 1);
    }
    return command_line.substr(0, command_line.find(' '));
}

LocalAgent::LocalAgent(LocalAgentConfig config) : config_(std::move(config)) {}

fs::path LocalAgent::agent_dir() const {
    // The service's own executable is the surest sign of where the agent is.
    const auto unit = std::find_if(config_.unit_files.begin(), config_.unit_files.end(),
                                   [](const fs::path& f) { std::error_code ec; return fs::exists(f, ec); });
    if (const auto command = unit == config_.unit_files.end() ? std::nullopt : exec_start(*unit))
        if (const auto exe = executable_of(*command)) {
            const fs::path dir = fs::path(*exe).parent_path();
            if (holds_id(dir)) return dir;
        }
    for (const fs::path& dir : {viewer_dir(config_), config_.default_agent_dir})
        if (holds_id(dir)) return dir;
    return config_.default_agent_dir;
}

std::optional<std::string> LocalAgent::read_id() const {
    const auto text = read_small_file(agent_dir() / ID_FILE);
    if (!text) return std::nullopt;
    return group_id(utf8_trim(*text));
}

std::string LocalAgent::service_state() const {
    std::string out;
    const auto status = run({config_.systemctl, "is-active", SERVICE_NAME}, &out);
    // The shell's "command not found" status counts as not started too.
    if (!status || exited_with(*status, 127)) return "unknown";
    const std::string state = utf8_trim(out);
    if (state == "active") return "running";
    if (state != "inactive" && state != "failed") return "not installed";
    // systemd reports a unit it does not know as "inactive" as well.
    std::string load;
    run({config_.systemctl, "show", "-p", "LoadState", "--value", SERVICE_NAME}, &load);
    return utf8_trim(load) == "not-found" ? "not installed" : "stopped";
}

bool LocalAgent::has_unattended() const {
    // The password is not read: it is the agent's secret, and its file
    // belongs to root where the agent is installed. The agent takes no
    // password of fewer than 6 characters, so a shorter file is off; a longer
    // one is on, as it is for the agent unless its content is not a usable
    // password (blanks, text that is not UTF-8), which the viewer never writes.
    struct stat st {};
    return ::stat((agent_dir() / PASSWORD_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 6;
}

bool LocalAgent::write_password(const std::string& password) const {
    const fs::path file = agent_dir() / PASSWORD_FILE;
    const int err = store_password(file, password);
    if (err == 0) return true;
    if (err != EACCES && err != EPERM) throw FileError(errno_text(file, err));

    // Our rights do not reach the agent's folder: an elevated copy of this
    // viewer makes the change. The password goes on its standard input, so
    // the copy, running as root, opens no file that the user could swap.
    if (password.size() > MAX_PASSWORD_BYTES)
        throw FileError("the password is longer than " + std::to_string(MAX_PASSWORD_BYTES) + " bytes");
    std::error_code ec;
    fs::path exe = config_.viewer_exe;
    if (exe.empty()) exe = fs::read_symlink("/proc/self/exe", ec);
    std::vector<std::string> args = config_.elevate;
    args.insert(args.end(), {exe.string(), "--set-password", "-"});
    // A line end marks the whole password, so a cut input is told from
    // the empty one that turns unattended access off.
    const std::string input = password + "\n";
    // pkexec ends with 126 or 127 when authentication is dismissed or refused.
    const auto status = run(args, nullptr, &input);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) != 126 && WEXITSTATUS(*status) != 127;
}

int elevated_set_password(const std::string& source, const LocalAgent& agent, int input) {
    if (source != "-") {
        std::fprintf(stderr, "orvane-viewer: the password is read from standard input: --set-password -\n");
        return 2;
    }
    // Reading on past the longest input (a password and its line end) only
    // tells that the input is too long.
    std::string text;
    char buf[512];
    while (text.size() <= MAX_PASSWORD_BYTES + 1) {
        const ssize_t n = ::read(input, buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        else if (n == 0) break;
        else if (errno != EINTR) return 1;
    }
    if (text.size() > MAX_PASSWORD_BYTES + 1 || !text.ends_with('\n')) return 1;
    return store_password(agent.agent_dir() / PASSWORD_FILE, utf8_trim(text)) == 0 ? 0 : 1;
}

}  // namespace orvane::viewer
