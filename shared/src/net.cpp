#include "orvane/net.h"

#include "orvane/sys_socket.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "orvane/errors.h"

namespace orvane {

namespace {

[[noreturn]] void throw_errno(const std::string& what, int err) {
    throw SocketError(what + ": " + sys::error_text(err));
}

void set_nonblocking(SocketHandle fd) {
    if (sys::set_nonblocking(fd) < 0) throw_errno(sys::NONBLOCKING_CALL, sys::socket_error());
}

int timeout_ms(double seconds) {
    if (seconds <= 0) return -1;
    const double ms = seconds * 1000.0;
    return ms > 2e9 ? 2000000000 : static_cast<int>(ms + 0.999);
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { sys::ignore_broken_pipe_signal(); });
}

void wait_ready(SocketHandle fd, short events, double timeout_seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        int wait = -1;
        if (timeout_seconds > 0) {
            const double left = std::chrono::duration<double>(deadline - clock::now()).count();
            if (left <= 0) throw TimeoutError();
            wait = timeout_ms(left);
        }
        const int rc = sys::poll_one(fd, events, wait);
        if (rc > 0) return;  // ready, or an error/hang-up that the next call reports
        if (rc == 0) throw TimeoutError();
        if (!sys::interrupted(sys::socket_error())) throw_errno("poll", sys::socket_error());
    }
}

bool wait_ready(SocketHandle fd, short events, std::stop_token stop) {
    // Named, not bound: a lambda may not capture a structured binding under clang 14.
    auto sockets = Socket::pair();
    Socket& woken = sockets.second;
    // A stop shuts down the very socket polled: that wakes the poll on every
    // system (Linux reports the hang-up; the Windows poll checks the shut
    // marks), where an end of stream from its peer may not reach a waiting
    // poll under Wine.
    const std::stop_callback wake(stop, [&woken] { woken.close(); });
    for (;;) {
        pollfd fds[2] = {};
        fds[0].fd = fd;
        fds[0].events = events;
        fds[1].fd = woken.fd();
        fds[1].events = POLLIN;
        const int rc = sys::poll_many(fds, 2, -1);
        if (rc > 0 && fds[0].revents != 0) return true;
        if (rc > 0 || stop.stop_requested()) return false;
        if (rc < 0 && !sys::interrupted(sys::socket_error())) throw_errno("poll", sys::socket_error());
    }
}

// ---- Socket ---------------------------------------------------------------

Socket::Socket(SocketHandle fd) : fd_(fd) {
    ignore_sigpipe();
    try {
        if (valid()) set_nonblocking(fd_);
    } catch (...) {
        sys::close_socket(fd_);  // the destructor does not run for a throwing constructor
        throw;
    }
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, NO_SOCKET)),
      companion_(std::move(other.companion_)),
      recv_timeout_(other.recv_timeout_.load()),
      send_timeout_(other.send_timeout_.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ != NO_SOCKET) sys::close_socket(fd_);
        fd_ = std::exchange(other.fd_, NO_SOCKET);
        companion_ = std::move(other.companion_);  // the old one goes after its descriptor
        recv_timeout_ = other.recv_timeout_.load();
        send_timeout_ = other.send_timeout_.load();
    }
    return *this;
}

Socket::~Socket() {
    if (valid()) sys::close_socket(fd_);
    companion_.reset();  // after the descriptor: a bridge's pumps see its end
}

Socket Socket::connect_tcp(const std::string& host, std::uint16_t port, double timeout) {
    sys::start_sockets();
    const std::string service = std::to_string(port);
    std::vector<sys::ResolvedAddress> found;
    if (const int rc = sys::resolve(host, service.c_str(), AF_UNSPEC, SOCK_STREAM, found); rc != 0)
        throw SocketError(host + ": " + sys::resolver_error_text(rc));

    std::string last_error = "no address";
    bool timed_out = false;  // the last address's attempt ran out of time
    for (const sys::ResolvedAddress& a : found) {
        Socket sock(sys::open_socket(a.family, a.socktype, a.protocol));
        timed_out = false;
        if (!sock.valid()) {
            last_error = sys::error_text(sys::socket_error());
            continue;
        }
        if (::connect(sock.fd_, a.address(), a.length) != 0) {
            if (!sys::connect_in_progress(sys::socket_error())) {
                last_error = sys::error_text(sys::socket_error());
                continue;
            }
            try {
                wait_ready(sock.fd_, POLLOUT, timeout);
            } catch (const TimeoutError&) {
                last_error = "timed out";
                timed_out = true;
                continue;
            }
            int err = 0;
            sys::get_int_option(sock.fd_, SOL_SOCKET, SO_ERROR, err);
            if (err != 0) {
                last_error = sys::error_text(err);
                continue;
            }
        }
        sys::set_int_option(sock.fd_, IPPROTO_TCP, TCP_NODELAY, 1);
        return sock;
    }
    if (timed_out) throw TimeoutError();
    throw SocketError("connect to " + host + ":" + service + " failed: " + last_error);
}

std::pair<Socket, Socket> Socket::pair() {
    sys::start_sockets();
    SocketHandle fds[2];
    if (sys::socket_pair(fds) != 0) throw_errno("socketpair", sys::socket_error());
    return {Socket(fds[0]), Socket(fds[1])};
}

void Socket::send_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const std::ptrdiff_t n = sys::send_some(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && sys::would_block(sys::socket_error())) {
            wait_ready(fd_, POLLOUT, send_timeout_);
        } else if (n < 0 && sys::interrupted(sys::socket_error())) {
            continue;
        } else {
            throw_errno("send", sys::socket_error());
        }
    }
}

std::size_t Socket::recv_some(std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    for (;;) {
        const std::ptrdiff_t n = sys::recv_some(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (sys::would_block(sys::socket_error())) {
            wait_ready(fd_, POLLIN, recv_timeout_);
        } else if (!sys::interrupted(sys::socket_error())) {
            throw_errno("recv", sys::socket_error());
        }
    }
}

void Socket::close() {
    if (valid()) sys::shutdown_both(fd_);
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
    : fd_(std::exchange(other.fd_, NO_SOCKET)), closed_(other.closed_.load()) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        if (fd_ != NO_SOCKET) sys::close_socket(fd_);
        fd_ = std::exchange(other.fd_, NO_SOCKET);
        closed_ = other.closed_.load();
    }
    return *this;
}

Listener::~Listener() {
    if (fd_ != NO_SOCKET) sys::close_socket(fd_);
}

Listener Listener::bind(const std::string& address, std::uint16_t port, int backlog) {
    ignore_sigpipe();
    sys::start_sockets();
    Listener l;
    l.fd_ = sys::open_socket(AF_INET, SOCK_STREAM, 0);
    if (l.fd_ == NO_SOCKET) throw_errno("socket", sys::socket_error());
    sys::reuse_address(l.fd_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &addr.sin_addr) != 1)
        throw SocketError("not an IPv4 address: " + address);
    if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw_errno("bind to port " + std::to_string(port), sys::socket_error());
    if (::listen(l.fd_, backlog) != 0) throw_errno("listen", sys::socket_error());
    set_nonblocking(l.fd_);
    return l;
}

Socket Listener::accept(double timeout_seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        if (closed_) throw SocketError("listener closed");
        const SocketHandle fd = sys::accept_socket(fd_);
        if (fd != NO_SOCKET) {
            Socket sock(fd);
            sys::set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
            return sock;
        }
        if (sys::would_block(sys::socket_error())) {
            if (timeout_seconds <= 0) {
                wait_ready(fd_, POLLIN, 0);
            } else {
                const double left = std::chrono::duration<double>(deadline - clock::now()).count();
                if (left <= 0) throw TimeoutError();
                wait_ready(fd_, POLLIN, left);
            }
        } else if (sys::out_of_resources(sys::socket_error())) {
            // Out of descriptors or memory for now: the connection stays
            // queued (poll would report it at once), so pause and retry.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else if (!sys::interrupted(sys::socket_error()) && !sys::connection_aborted(sys::socket_error())) {
            throw_errno("accept", sys::socket_error());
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
    if (fd_ != NO_SOCKET) sys::shutdown_both(fd_);
}

}  // namespace orvane
