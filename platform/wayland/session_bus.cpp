#include "session_bus.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvane::platform::wayland {

namespace {

int connect_plain(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool send_descriptor(int channel, int fd) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    return ::sendmsg(channel, &msg, MSG_NOSIGNAL) == 1;
}

int receive_descriptor(int channel) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (::recvmsg(channel, &msg, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int))) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
}

// The connection is made by a child that has taken the user's identity; it
// hands the connected socket back and exits. Only async-signal-safe calls
// run in the child of this threaded process.
int connect_as_other_user(const std::string& path, uid_t uid, gid_t gid) {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        const int saved = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        errno = saved;
        return -1;
    }
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(1);
        const int fd = connect_plain(path);
        if (fd < 0) ::_exit(2);
        ::_exit(send_descriptor(channel[1], fd) ? 0 : 3);
    }
    ::close(channel[1]);
    const int fd = receive_descriptor(channel[0]);
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (fd < 0) errno = ECONNREFUSED;
    return fd;
}

}  // namespace

std::string BusError::text(int result) const {
    if (sd_bus_error_is_set(&error_))
        return std::string(error_.name) + (error_.message ? std::string(": ") + error_.message : "");
    return std::strerror(result < 0 ? -result : result);
}

std::optional<std::string> unix_socket_path(const std::string& address) {
    std::size_t start = 0;
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find(';', start), address.size());
        const std::string entry = address.substr(start, end - start);
        const std::string prefix = "unix:";
        if (entry.rfind(prefix, 0) == 0) {
            std::size_t at = prefix.size();
            while (at < entry.size()) {
                const std::size_t comma = std::min(entry.find(',', at), entry.size());
                const std::string pair = entry.substr(at, comma - at);
                if (pair.rfind("path=", 0) == 0 && pair.size() > 5) return pair.substr(5);
                at = comma + 1;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

int connect_unix_socket_as(const std::string& path, std::optional<uid_t> owner) {
    if (!owner || ::geteuid() != 0 || *owner == 0) return connect_plain(path);
    gid_t gid = static_cast<gid_t>(*owner);
    if (const passwd* entry = ::getpwuid(*owner)) gid = entry->pw_gid;
    return connect_as_other_user(path, *owner, gid);
}

BusPtr connect_session_bus(const std::string& address, std::optional<uid_t> owner) {
    if (address.empty()) throw std::runtime_error("no session bus address (DBUS_SESSION_BUS_ADDRESS is unset)");
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_new(&raw); r < 0) throw std::runtime_error("sd_bus_new: " + std::string(std::strerror(-r)));
    BusPtr bus(raw);
    sd_bus_set_bus_client(bus.get(), 1);
    int r = 0;
    if (const auto path = unix_socket_path(address); path && owner && ::geteuid() == 0 && *owner != 0) {
        const int fd = connect_unix_socket_as(*path, owner);
        if (fd < 0)
            throw std::runtime_error("cannot reach the session bus at " + *path + ": " + std::strerror(errno));
        r = sd_bus_set_fd(bus.get(), fd, fd);
        if (r < 0) ::close(fd);
    } else {
        r = sd_bus_set_address(bus.get(), address.c_str());
    }
    if (r >= 0) r = sd_bus_start(bus.get());
    if (r < 0) throw std::runtime_error("cannot connect to the session bus " + address + ": " + std::strerror(-r));
    return bus;
}

}  // namespace orvane::platform::wayland
