#include "x11_displays.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace orvane::platform::linux_common {

namespace {

bool accepts_connection(const std::filesystem::path& socket_file) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_file.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// An authority file holds a few cookies; anything longer is not one.
constexpr std::size_t MAX_AUTHORITY = 64 * 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> arguments_of(pid_t pid) {
    const std::string raw = file_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> argv;
    for (std::size_t at = 0; at < raw.size();) {
        const auto end = raw.find('\0', at);
        argv.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return argv;
}

struct ProcessUsers {
    uid_t real = 0, effective = 0;
};

// From the "Uid:" line of the process's status: real, effective, saved, file system.
std::optional<ProcessUsers> users_of(pid_t pid) {
    std::istringstream status(file_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Uid:")) continue;
        std::istringstream fields(line.substr(4));
        ProcessUsers users;
        if (fields >> users.real >> users.effective) return users;
    }
    return std::nullopt;
}

// The contents of `file` when it is a regular file of `owner`. It is first
// opened with O_PATH, which opens nothing of the file itself (no device's
// open, no wait on a FIFO), and read only once its kind and owner are known,
// through that same open file.
std::optional<std::string> read_if_owned(const std::filesystem::path& file, uid_t owner) {
    const Descriptor at(::open(file.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (at.get() < 0 || ::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
        st.st_size > static_cast<off_t>(MAX_AUTHORITY))
        return std::nullopt;
    const Descriptor in(::open(("/proc/self/fd/" + std::to_string(at.get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::nullopt;
    std::string text(MAX_AUTHORITY, '\0');
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0 || (have += static_cast<std::size_t>(n)) == text.size()) break;
    }
    text.resize(have);
    return text;
}

}  // namespace

SessionId session_of_display(const char* display) {
    if (!display || display[0] != ':') return 0;
    char* end = nullptr;
    const long n = std::strtol(display + 1, &end, 10);
    if (end == display + 1 || n < 0) return 0;
    return static_cast<SessionId>(n + 1);
}

std::vector<SessionId> listening_displays(const std::filesystem::path& socket_dir) {
    std::set<SessionId> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(socket_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 2 || name[0] != 'X') continue;
        const std::string number = name.substr(1);
        unsigned long display = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), display);
        // Anyone may create sockets here: names that are no display number
        // are skipped, not allowed to spoil the whole list.
        if (error != std::errc() || end != number.data() + number.size() || display >= 0xFFFFFFFEul) continue;
        if (accepts_connection(entry.path())) found.insert(static_cast<SessionId>(display + 1));
    }
    return {found.begin(), found.end()};
}

std::optional<XServer> x_server_of(unsigned number, const std::filesystem::path& socket_dir) {
    const std::string socket_file = (socket_dir / ("X" + std::to_string(number))).string();
    struct stat st {};
    if (::lstat(socket_file.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_file.size() >= sizeof addr.sun_path) return std::nullopt;
    socket_file.copy(addr.sun_path, sizeof addr.sun_path - 1);

    // Non-blocking: a server whose queue is full counts as none, instead
    // of holding up the caller.
    const Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0 || ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    // Where the listener bound: a link put in place of the socket after the
    // lstat would have led to another display's server.
    sockaddr_un peer{};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(s.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        peer_size <= offsetof(sockaddr_un, sun_path) ||
        std::string(peer.sun_path, strnlen(peer.sun_path, peer_size - offsetof(sockaddr_un, sun_path))) != socket_file)
        return std::nullopt;
    ucred cred{};
    socklen_t cred_size = sizeof cred;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) != 0 || cred.pid <= 0) return std::nullopt;
    // A server started through a set-user-ID wrapper (startx) runs with
    // root's rights for the user who started it: its real user counts. A
    // process whose rights differ from the listener's is not the listener
    // any more (its number was reused): then only the listener's own
    // credentials are known.
    const auto users = users_of(cred.pid);
    if (!users || users->effective != cred.uid) return XServer{0, cred.uid};
    return XServer{cred.pid, users->real};
}

std::optional<std::filesystem::path> authority_in_arguments(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    const auto auth = std::find(argv.begin() + 1, argv.end(), "-auth");
    if (auth == argv.end() || auth + 1 == argv.end()) return std::nullopt;
    return std::filesystem::path(*(auth + 1));
}

std::optional<std::string> authority_of(unsigned number, const std::filesystem::path& socket_dir) {
    const auto server = x_server_of(number, socket_dir);
    if (!server || server->pid == 0) return std::nullopt;
    const auto file = authority_in_arguments(arguments_of(server->pid));
    // A relative name would be taken from this program's folder, not the server's.
    if (!file || !file->is_absolute()) return std::nullopt;
    return read_if_owned(*file, server->uid);
}

}  // namespace orvane::platform::linux_common
