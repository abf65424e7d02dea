#include "orvane/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "orvane/errors.h"

namespace orvane {

namespace {

[[noreturn]] void throw_errno(const std::string& what, int err) {
    throw SocketError(what + ": " + std::strerror(err));
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_errno("fcntl", errno);
}

int timeout_ms(double seconds) {
    if (seconds <= 0) return -1;
    const double ms = seconds * 1000.0;
    return ms > 2e9 ? 2000000000 : static_cast<int>(ms + 0.999);
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void wait_ready(int fd, short events, double timeout_seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        int wait = -1;
        if (timeout_seconds > 0) {
            const double left = std::chrono::duration<double>(deadline - clock::now()).count();
            if (left <= 0) throw TimeoutError();
            wait = timeout_ms(left);
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, wait);
        if (rc > 0) return;  // ready, or an error/hang-up that the next call reports
        if (rc == 0) throw TimeoutError();
        if (errno != EINTR) throw_errno("poll", errno);
    }
}

// ---- Socket ---------------------------------------------------------------

Socket::Socket(int fd) : fd_(fd) {
    ignore_sigpipe();
    try {
        if (fd_ >= 0) set_nonblocking(fd_);
    } catch (...) {
        ::close(fd_);  // the destructor does not run for a throwing constructor
        throw;
    }
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      recv_timeout_(other.recv_timeout_.load()),
      send_timeout_(other.send_timeout_.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        recv_timeout_ = other.recv_timeout_.load();
        send_timeout_ = other.send_timeout_.load();
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Socket Socket::connect_tcp(const std::string& host, std::uint16_t port, double timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw SocketError(host + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    std::string last_error = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        Socket sock(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!sock.valid()) {
            last_error = std::strerror(errno);
            continue;
        }
        if (::connect(sock.fd_, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last_error = std::strerror(errno);
                continue;
            }
            try {
                wait_ready(sock.fd_, POLLOUT, timeout);
            } catch (const TimeoutError&) {
                last_error = "timed out";
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(sock.fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                last_error = std::strerror(err);
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(sock.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return sock;
    }
    if (last_error == "timed out") throw TimeoutError();
    throw SocketError("connect to " + host + ":" + service + " failed: " + last_error);
}

std::pair<Socket, Socket> Socket::pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw_errno("socketpair", errno);
    return {Socket(fds[0]), Socket(fds[1])};
}

void Socket::send_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_ready(fd_, POLLOUT, send_timeout_);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            throw_errno("send", errno);
        }
    }
}

std::size_t Socket::recv_some(std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    for (;;) {
        const ssize_t n = ::recv(fd_, data, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_ready(fd_, POLLIN, recv_timeout_);
        } else if (errno != EINTR) {
            throw_errno("recv", errno);
        }
    }
}

void Socket::close() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::string Socket::peer_ip() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
            ::inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    }
    return text;
}

// ---- Listener -------------------------------------------------------------

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), closed_(other.closed_.load()) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        closed_ = other.closed_.load();
    }
    return *this;
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

Listener Listener::bind(const std::string& address, std::uint16_t port, int backlog) {
    ignore_sigpipe();
    Listener l;
    l.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd_ < 0) throw_errno("socket", errno);
    const int one = 1;
    ::setsockopt(l.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &addr.sin_addr) != 1)
        throw SocketError("not an IPv4 address: " + address);
    if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw_errno("bind to port " + std::to_string(port), errno);
    if (::listen(l.fd_, backlog) != 0) throw_errno("listen", errno);
    set_nonblocking(l.fd_);
    return l;
}

Socket Listener::accept(double timeout_seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        if (closed_) throw SocketError("listener closed");
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Socket sock(fd);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return sock;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (timeout_seconds <= 0) {
                wait_ready(fd_, POLLIN, 0);
            } else {
                const double left = std::chrono::duration<double>(deadline - clock::now()).count();
                if (left <= 0) throw TimeoutError();
                wait_ready(fd_, POLLIN, left);
            }
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory for now: the connection stays
            // queued (poll would report it at once), so pause and retry.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else if (errno != EINTR && errno != ECONNABORTED) {
            throw_errno("accept", errno);
        }
    }
}

std::uint16_t Listener::port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

void Listener::close() {
    closed_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace orvane
