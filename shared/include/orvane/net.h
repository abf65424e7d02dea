// RAII TCP sockets with per-call time-outs.
//
// Sockets are non-blocking underneath; every blocking operation waits with
// poll() so that time-outs are exact and close() from another thread wakes a
// blocked reader or writer at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "orvane/errors.h"
#include "orvane/stream.h"

namespace orvane {

// A socket of the system: a descriptor on POSIX, a SOCKET on Windows (an
// unsigned number of pointer size, named here without winsock2.h).
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle NO_SOCKET = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle NO_SOCKET = -1;
#endif

// Waits until fd is ready for `events` (POLLIN / POLLOUT). timeout <= 0
// waits forever. Throws TimeoutError when the time passes first.
void wait_ready(SocketHandle fd, short events, double timeout_seconds);
// Waits until fd is ready for `events` (true) or a stop is requested
// (false): a stop callback wakes the wait through a socket pair.
bool wait_ready(SocketHandle fd, short events, std::stop_token stop);

class Socket : public Stream {
public:
    Socket() = default;
    explicit Socket(SocketHandle fd);  // takes ownership; switches it to non-blocking
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() override;

    // Connects to host:port (name or address), failing after `timeout`
    // seconds (0 = the system's own limit).
    static Socket connect_tcp(const std::string& host, std::uint16_t port, double timeout);

    // A connected pair of local stream sockets.
    static std::pair<Socket, Socket> pair();

    void send_all(const std::uint8_t* data, std::size_t size) override;
    std::size_t recv_some(std::uint8_t* data, std::size_t size) override;
    void close() override;
    void set_recv_timeout(double seconds) override { recv_timeout_ = seconds; }
    void set_send_timeout(double seconds) override { send_timeout_ = seconds; }
    double recv_timeout() const { return recv_timeout_; }
    double send_timeout() const { return send_timeout_; }

    SocketHandle fd() const { return fd_; }
    bool valid() const { return fd_ != NO_SOCKET; }
    // The peer's numeric address ("127.0.0.1"), or "" when unknown.
    std::string peer_ip() const;

    // Keeps `companion` as long as this socket, moved along with it and
    // released right after the descriptor closes (the WebSocket bridge's
    // pumps, which end once this end is closed).
    void keep_until_closed(std::shared_ptr<void> companion) { companion_ = std::move(companion); }

private:
    SocketHandle fd_ = NO_SOCKET;
    std::shared_ptr<void> companion_;
    std::atomic<double> recv_timeout_{0};
    std::atomic<double> send_timeout_{0};
};

class Listener {
public:
    Listener() = default;
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // Binds and listens on address:port; port 0 picks a free port. Throws
    // SocketError (e.g. the port is taken).
    static Listener bind(const std::string& address, std::uint16_t port, int backlog = 16);

    // Blocks until a connection arrives, for at most `timeout_seconds` when
    // above 0 (then TimeoutError); throws SocketError once close()d.
    Socket accept(double timeout_seconds = 0);
    std::uint16_t port() const;
    void close();

private:
    SocketHandle fd_ = NO_SOCKET;
    std::atomic<bool> closed_{false};
};

// Makes writes to a closed peer fail with EPIPE instead of killing the
// process (nothing to do on Windows). Called by every constructor of a
// connection; cheap after the first.
void ignore_sigpipe();

}  // namespace orvane
