// Winsock forms of the calls in sys_socket.h.
#include "orvane/sys_socket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "orvane/sys_win32.h"

namespace orvane::sys {

namespace {

// Sockets that shutdown_both() was called on and that are still open; a
// waiter checks between short polls, so a close from another thread wakes
// it the way shutdown() wakes poll() on Linux. A duplicate's shutdown marks
// the socket it was made from too, since that is the one waited on.
std::mutex shut_lock;
std::unordered_set<SocketHandle> shut_sockets;
std::unordered_map<SocketHandle, SocketHandle> made_from;  // open duplicate → its open original
constexpr int WAKE_CHECK_MS = 50;

bool is_shut(SocketHandle fd) {
    std::lock_guard lock(shut_lock);
    return shut_sockets.count(fd) != 0;
}

int to_int_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// Closes the socket without losing the error code of the call that failed.
void close_keeping_error(SOCKET s) {
    const int err = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(err);
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;  // when it failed, every later call reports WSANOTINITIALISED
}

std::string error_text(int err) { return win32_error_text(static_cast<unsigned long>(err)); }

SocketHandle open_socket(int family, int type, int protocol) {
    return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

SocketHandle accept_socket(SocketHandle listener) {
    const SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

SocketHandle duplicate_socket(SocketHandle fd) {
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(fd, ::GetCurrentProcessId(), &info) != 0) return INVALID_SOCKET;
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy != INVALID_SOCKET) {
        std::lock_guard lock(shut_lock);
        made_from[copy] = fd;
    }
    return copy;
}

int socket_pair(SocketHandle fds[2]) {
    const SOCKET listener = open_socket(AF_INET, SOCK_STREAM, 0);
    if (listener == INVALID_SOCKET) return SOCKET_ERROR;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (set_int_option(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(listener, 4) != 0) {
        close_keeping_error(listener);
        return SOCKET_ERROR;
    }
    const SOCKET client = open_socket(AF_INET, SOCK_STREAM, 0);
    if (client == INVALID_SOCKET || ::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (client != INVALID_SOCKET) close_keeping_error(client);
        close_keeping_error(listener);
        return SOCKET_ERROR;
    }
    sockaddr_in mine{};
    len = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
    // Another local program may connect to the port first: take only the
    // connection whose far end is our own client.
    for (int tries = 0; tries < 16; ++tries) {
        const SOCKET server = accept_socket(listener);
        if (server == INVALID_SOCKET) break;
        sockaddr_in peer{};
        len = sizeof peer;
        if (::getpeername(server, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && same_address(peer, mine)) {
            ::closesocket(listener);
            // Nagle's delay has no place on a local pipe (AF_UNIX has none).
            set_int_option(client, IPPROTO_TCP, TCP_NODELAY, 1);
            set_int_option(server, IPPROTO_TCP, TCP_NODELAY, 1);
            fds[0] = client;
            fds[1] = server;
            return 0;
        }
        ::closesocket(server);
        ::WSASetLastError(WSAECONNREFUSED);
    }
    close_keeping_error(client);
    close_keeping_error(listener);
    return SOCKET_ERROR;
}

int set_nonblocking(SocketHandle fd) {
    u_long on = 1;
    return ::ioctlsocket(fd, FIONBIO, &on);
}

int close_socket(SocketHandle fd) {
    {
        // Its number may be reused from here on: no mark and no link stays.
        std::lock_guard lock(shut_lock);
        shut_sockets.erase(fd);
        made_from.erase(fd);
        std::erase_if(made_from, [fd](const auto& link) { return link.second == fd; });
    }
    return ::closesocket(fd);
}

int shutdown_both(SocketHandle fd) {
    {
        std::lock_guard lock(shut_lock);
        shut_sockets.insert(fd);
        if (const auto original = made_from.find(fd); original != made_from.end())
            shut_sockets.insert(original->second);
    }
    // A listening socket answers WSAENOTCONN; the mark alone wakes its waiter.
    return ::shutdown(fd, SD_BOTH);
}

int poll_one(SocketHandle fd, short events, int timeout_ms) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    return poll_many(&p, 1, timeout_ms);
}

int poll_many(pollfd* fds, std::size_t count, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int marked = 0;  // the next call on each reports the end
        for (std::size_t i = 0; i < count; ++i) {
            fds[i].revents = is_shut(fds[i].fd) ? POLLHUP : 0;
            marked += fds[i].revents != 0 ? 1 : 0;
        }
        if (marked > 0) return marked;
        int wait = WAKE_CHECK_MS;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait = static_cast<int>(std::clamp<long long>(left, 0, WAKE_CHECK_MS));
        }
        const int rc = ::WSAPoll(fds, static_cast<ULONG>(count), wait);
        if (rc != 0 || (timeout_ms >= 0 && clock::now() >= deadline)) return rc;
    }
}

std::ptrdiff_t send_some(SocketHandle fd, const std::uint8_t* data, std::size_t size) {
    return ::send(fd, reinterpret_cast<const char*>(data), to_int_size(size), 0);
}

std::ptrdiff_t recv_some(SocketHandle fd, std::uint8_t* data, std::size_t size) {
    const int n = ::recv(fd, reinterpret_cast<char*>(data), to_int_size(size), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAESHUTDOWN) return 0;
    return n;
}

std::string host_name() {
    start_sockets();
    wchar_t name[256] = {};
    if (::GetHostNameW(name, static_cast<int>(std::size(name)) - 1) != 0) return "";
    return to_utf8(name);
}

int resolve(const std::string& host, const char* service, int family, int socktype,
            std::vector<ResolvedAddress>& out) {
    start_sockets();
    ADDRINFOW hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    ADDRINFOW* found = nullptr;
    const std::wstring wide_service = service ? to_wide(service) : std::wstring();
    if (const int rc = ::GetAddrInfoW(to_wide(host).c_str(), service ? wide_service.c_str() : nullptr, &hints, &found);
        rc != 0)
        return rc;
    for (const ADDRINFOW* entry = found; entry; entry = entry->ai_next) out.push_back(resolved_from(*entry));
    ::FreeAddrInfoW(found);
    return 0;
}

}  // namespace orvane::sys
