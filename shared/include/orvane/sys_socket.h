// The system's socket calls under one set of names, so that net.cpp,
// tls.cpp and the other socket users need no #ifdef. The POSIX forms are
// inline here and are the calls those files always made; the Winsock forms
// live in win32/sys_socket_win32.cpp.
//
// Included right after a file's own header: some OpenSSL headers bring
// windows.h on Windows, and winsock2.h must come first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/net.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// winbase.h's SetFilePointer origins would rewrite xfer.h's message letters.
#undef FILE_BEGIN
#undef FILE_END
#if _WIN32_WINNT < 0x0600
#error "WSAPoll, inet_ntop and inet_pton need _WIN32_WINNT 0x0600 or later"
#endif
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace orvane::sys {

// One address a host name resolved to, with what a socket for it needs.
struct ResolvedAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage addr{};
    socklen_t length = 0;
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// Copies one entry of getaddrinfo's list (addrinfo or Windows' ADDRINFOW).
template <typename AddrInfo>
ResolvedAddress resolved_from(const AddrInfo& entry) {
    ResolvedAddress out;
    out.family = entry.ai_family;
    out.socktype = entry.ai_socktype;
    out.protocol = entry.ai_protocol;
    const std::size_t length = std::min<std::size_t>(entry.ai_addrlen, sizeof out.addr);
    std::memcpy(&out.addr, entry.ai_addr, length);
    out.length = static_cast<socklen_t>(length);
    return out;
}

#ifdef _WIN32

// Winsock needs WSAStartup before its first call; done once, never undone.
void start_sockets();
inline void ignore_broken_pipe_signal() {}  // Windows has no SIGPIPE

inline int socket_error() { return ::WSAGetLastError(); }
// The system's text for a socket error code, with the code.
std::string error_text(int err);
inline std::string resolver_error_text(int rc) { return error_text(rc); }
inline bool would_block(int err) { return err == WSAEWOULDBLOCK; }
inline bool interrupted(int err) { return err == WSAEINTR; }
inline bool connect_in_progress(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS; }
inline bool out_of_resources(int err) { return err == WSAEMFILE || err == WSAENOBUFS; }
// A queued connection the peer gave up before accept took it.
inline bool connection_aborted(int err) { return err == WSAECONNRESET || err == WSAECONNABORTED; }

// Not inherited by child processes (the helper, the prompt program).
SocketHandle open_socket(int family, int type, int protocol);
SocketHandle accept_socket(SocketHandle listener);
// A second handle on the same socket, also not inherited; NO_SOCKET on failure.
SocketHandle duplicate_socket(SocketHandle fd);
// Windows has no socketpair(): a loopback TCP connection stands in.
int socket_pair(SocketHandle fds[2]);
inline constexpr const char* NONBLOCKING_CALL = "ioctlsocket";
int set_nonblocking(SocketHandle fd);
int close_socket(SocketHandle fd);
// shutdown() does not wake a WSAPoll waiting on the same socket, so the
// socket is also marked, and poll_one() returns at once for marked ones.
int shutdown_both(SocketHandle fd);
int poll_one(SocketHandle fd, short events, int timeout_ms);
// poll() over several sockets; a marked one reads as hung up.
int poll_many(pollfd* fds, std::size_t count, int timeout_ms);
// A local shutdown_both() reads as the end of the stream, as on POSIX.
std::ptrdiff_t send_some(SocketHandle fd, const std::uint8_t* data, std::size_t size);
std::ptrdiff_t recv_some(SocketHandle fd, std::uint8_t* data, std::size_t size);

inline int set_int_option(SocketHandle fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
inline int get_int_option(SocketHandle fd, int level, int name, int& value) {
    int len = sizeof value;
    return ::getsockopt(fd, level, name, reinterpret_cast<char*>(&value), &len);
}
// SO_REUSEADDR on Windows would let a second socket take a port that is in
// use; the default already binds over connections left in TIME_WAIT.
inline int reuse_address(SocketHandle) { return 0; }

// This computer's name in UTF-8, or "" when unknown.
std::string host_name();

// The addresses of a UTF-8 host name, through the wide resolver so that
// names outside the ANSI code page resolve; 0 or a resolver_error_text code.
int resolve(const std::string& host, const char* service, int family, int socktype,
            std::vector<ResolvedAddress>& out);

#else

inline void start_sockets() {}
inline void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

inline int socket_error() { return errno; }
inline std::string error_text(int err) { return std::strerror(err); }
inline std::string resolver_error_text(int rc) { return ::gai_strerror(rc); }
inline bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }
inline bool interrupted(int err) { return err == EINTR; }
inline bool connect_in_progress(int err) { return err == EINPROGRESS; }
inline bool out_of_resources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }
inline bool connection_aborted(int err) { return err == ECONNABORTED; }

inline SocketHandle open_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}
inline SocketHandle accept_socket(SocketHandle listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
inline SocketHandle duplicate_socket(SocketHandle fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
inline int socket_pair(SocketHandle fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
inline constexpr const char* NONBLOCKING_CALL = "fcntl";
inline int set_nonblocking(SocketHandle fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
inline int close_socket(SocketHandle fd) { return ::close(fd); }
inline int shutdown_both(SocketHandle fd) { return ::shutdown(fd, SHUT_RDWR); }
inline int poll_many(pollfd* fds, std::size_t count, int timeout_ms) {
    return ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
}
inline int poll_one(SocketHandle fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    return poll_many(&p, 1, timeout_ms);
}
inline std::ptrdiff_t send_some(SocketHandle fd, const std::uint8_t* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}
inline std::ptrdiff_t recv_some(SocketHandle fd, std::uint8_t* data, std::size_t size) {
    return ::recv(fd, data, size, 0);
}

inline int set_int_option(SocketHandle fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value);
}
inline int get_int_option(SocketHandle fd, int level, int name, int& value) {
    socklen_t len = sizeof value;
    return ::getsockopt(fd, level, name, &value, &len);
}
inline int reuse_address(SocketHandle fd) { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

inline std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

inline int resolve(const std::string& host, const char* service, int family, int socktype,
                   std::vector<ResolvedAddress>& out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), service, &hints, &found); rc != 0) return rc;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) out.push_back(resolved_from(*entry));
    ::freeaddrinfo(found);
    return 0;
}

#endif

}  // namespace orvane::sys
