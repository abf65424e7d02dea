#include "session_bus.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace orvane::platform::wayland {

namespace {

// A Unix socket to connect to, made ready before a fork: the child may
// only make async-signal-safe calls.
struct SocketAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
};

std::optional<SocketAddress> socket_address(const std::string& name, bool abstract) {
    SocketAddress a;
    a.addr.sun_family = AF_UNIX;
    // A file's name ends with a NUL (and holds none); an abstract name
    // follows one.
    if (name.empty() || name.size() + 1 > sizeof(a.addr.sun_path)) return std::nullopt;
    if (!abstract && name.find('\0') != std::string::npos) return std::nullopt;
    std::memcpy(a.addr.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    return a;
}

int connect_plain(const SocketAddress& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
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
int connect_as_other_user(const SocketAddress& address, uid_t uid, gid_t gid) {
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
        const int fd = connect_plain(address);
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

// "%2f" and the like stand for bytes in an address's values.
std::optional<std::string> unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out.push_back(value[i]);
            continue;
        }
        if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(value[i + 2])))
            return std::nullopt;
        out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Connects the socket as `owner` when that is another user than this
// process's root; as this process otherwise.
int connect_socket_as(const SocketAddress& address, std::optional<uid_t> owner) {
    if (!owner || ::geteuid() != 0 || *owner == 0) return connect_plain(address);
    gid_t gid = static_cast<gid_t>(*owner);
    if (const passwd* entry = ::getpwuid(*owner)) gid = entry->pw_gid;
    return connect_as_other_user(address, *owner, gid);
}

std::string whose(std::optional<uid_t> owner) {
    return "user " + std::to_string(owner.value_or(0));
}

// A root agent connects the bus's socket itself, as the session's user
// (the bus checks the peer credentials of the connection): only the Unix
// socket forms can be connected so. sd-bus would make every other form
// with root's rights: tcp: from root, unixexec: by running a program as
// root, x-machine-unix: inside a container.
int connect_bus_socket(const std::string& address, std::optional<uid_t> owner) {
    std::string tried;
    for (const BusAddressEntry& entry : parse_bus_address(address)) {
        if (!entry.socket) {
            std::cerr << "orvane-agent: the session bus address " << entry.text << " is not used: an agent running "
                      << "as root reaches the bus of " << whose(owner) << " only through a Unix socket "
                      << "(unix:path= or unix:abstract=) that it connects as that user\n";
            continue;
        }
        const auto socket = socket_address(entry.socket->name, entry.socket->abstract);
        const int fd = socket ? connect_socket_as(*socket, owner) : -1;
        if (fd >= 0) return fd;
        tried += (tried.empty() ? "" : "; ") + entry.text + ": " + (socket ? std::strerror(errno) : "no such socket name");
    }
    if (tried.empty())
        throw std::runtime_error("the session bus address " + address + " has no unix:path= or unix:abstract= entry; "
                                 "an agent running as root connects to the bus only as " + whose(owner) +
                                 " over a Unix socket");
    throw std::runtime_error("cannot reach the session bus as " + whose(owner) + " (" + tried + ")");
}

}  // namespace

std::string BusError::text(int result) const {
    if (sd_bus_error_is_set(&error_))
        return std::string(error_.name) + (error_.message ? std::string(": ") + error_.message : "");
    return std::strerror(result < 0 ? -result : result);
}

std::vector<BusAddressEntry> parse_bus_address(const std::string& address) {
    std::vector<BusAddressEntry> entries;
    std::size_t start = 0;
    while (start < address.size()) {
        const std::size_t end = std::min(address.find(';', start), address.size());
        BusAddressEntry entry{address.substr(start, end - start), std::nullopt};
        start = end + 1;
        if (entry.text.empty()) continue;
        const std::string prefix = "unix:";
        if (entry.text.rfind(prefix, 0) == 0) {
            std::optional<UnixSocketName> socket;
            int names = 0;
            for (std::size_t at = prefix.size(); at < entry.text.size();) {
                const std::size_t comma = std::min(entry.text.find(',', at), entry.text.size());
                const std::string pair = entry.text.substr(at, comma - at);
                at = comma + 1;
                const std::size_t equals = pair.find('=');
                const std::string key = pair.substr(0, equals);
                if (key != "path" && key != "abstract") continue;
                ++names;
                const auto value = equals == std::string::npos ? std::nullopt : unescape(pair.substr(equals + 1));
                if (value && !value->empty()) socket = UnixSocketName{*value, key == "abstract"};
            }
            if (names == 1) entry.socket = socket;  // both, or a name given twice, is no address
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

int connect_unix_socket_as(const std::string& path, std::optional<uid_t> owner) {
    const auto socket = socket_address(path, false);
    if (!socket) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return connect_socket_as(*socket, owner);
}

BusPtr connect_session_bus(const std::string& address, std::optional<uid_t> owner) {
    if (address.empty()) throw std::runtime_error("no session bus address (DBUS_SESSION_BUS_ADDRESS is unset)");
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_new(&raw); r < 0) throw std::runtime_error("sd_bus_new: " + std::string(std::strerror(-r)));
    BusPtr bus(raw);
    sd_bus_set_bus_client(bus.get(), 1);
    int r = 0;
    if (::geteuid() == 0) {
        const int fd = connect_bus_socket(address, owner);
        r = sd_bus_set_fd(bus.get(), fd, fd);
        if (r < 0) ::close(fd);
    } else {
        // An agent that is not root acts with its own rights alone.
        r = sd_bus_set_address(bus.get(), address.c_str());
    }
    if (r >= 0) r = sd_bus_start(bus.get());
    if (r < 0) throw std::runtime_error("cannot connect to the session bus " + address + ": " + std::strerror(-r));
    return bus;
}

}  // namespace orvane::platform::wayland
