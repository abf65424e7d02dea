#include "display_user.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace orvane::platform::x11 {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<uid_t> x_server_user(const std::filesystem::path& socket_file) {
    // The file is opened without following a link, checked, and connected
    // to through its descriptor, so it cannot be swapped in between.
    const Fd file(::open(socket_file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    // Non-blocking: a server whose queue is full must not hold the caller.
    const Fd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (conn.get() < 0) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string via = "/proc/self/fd/" + std::to_string(file.get());
    via.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::connect(conn.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

std::optional<uid_t> display_user(LoginSessions& logind, const std::filesystem::path& socket_dir, unsigned number) {
    const std::optional<uid_t> server = x_server_user(socket_dir / ("X" + std::to_string(number)));
    if (!server) return std::nullopt;
    // logind's answer may be root: a root desktop session keeps root's rights.
    if (const auto user = logind.user_of_display(number)) return user;
    if (*server != 0) return server;
    return std::nullopt;
}

}  // namespace orvane::platform::x11
