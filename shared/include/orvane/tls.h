// A TLS connection that one reader thread and any number of writer threads
// can use at the same time.
//
//   reader thread ── recv_some ──┐
//                                ├── ssl_mutex_ (held only inside one SSL call)
//   writer threads ── send_all ──┘   write_mutex_ (held for a whole send_all)
//
// The socket underneath is non-blocking: an SSL call that would block
// returns WANT_READ/WANT_WRITE, the mutex is released and the thread waits
// in poll() outside it, so a reader blocked on a quiet peer never holds up
// the writers. Writers are serialised as a whole because OpenSSL requires a
// write that returned WANT_WRITE to be retried before any other write.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "orvane/net.h"
#include "orvane/errors.h"
#include "orvane/stream.h"

namespace orvane {

// A shared, read-only TLS configuration (server or client role).
class TlsContext {
public:
    TlsContext() = default;
    explicit TlsContext(SSL_CTX* ctx);  // takes ownership
    SSL_CTX* get() const { return ctx_.get(); }
    explicit operator bool() const { return static_cast<bool>(ctx_); }

private:
    std::shared_ptr<SSL_CTX> ctx_;
};

// The OpenSSL error queue of this thread as one text, then cleared.
std::string ssl_error_text(const std::string& what);

class TlsConnection : public Stream {
public:
    // Runs the server handshake on an accepted socket. Throws TlsError or
    // TimeoutError when it does not complete within `timeout` seconds.
    static std::unique_ptr<TlsConnection> accept(const TlsContext& ctx, Socket sock, double timeout);

    // Runs the client handshake. `server_name` goes into SNI when not empty.
    static std::unique_ptr<TlsConnection> connect(const TlsContext& ctx, Socket sock,
                                                  const std::string& server_name, double timeout);

    ~TlsConnection() override;

    void send_all(const std::uint8_t* data, std::size_t size) override;
    std::size_t recv_some(std::uint8_t* data, std::size_t size) override;
    void close() override;
    void set_recv_timeout(double seconds) override { recv_timeout_ = seconds; }
    void set_send_timeout(double seconds) override { send_timeout_ = seconds; }

    // The certificate the peer presented, DER-encoded; empty when none.
    Bytes peer_certificate_der() const;
    // "TLSv1.3" and the like.
    std::string protocol_version() const;
    // The application protocol both ends agreed on through ALPN; empty when
    // the client offered none or the server selected none.
    std::string alpn_protocol() const;
    // `size` bytes of keying material exported from this connection's
    // secrets (RFC 5705 for TLS 1.2, RFC 8446 section 7.5 for TLS 1.3), with
    // no context value. Throws TlsError.
    Bytes export_keying_material(std::string_view label, std::size_t size) const;
    Socket& socket() { return sock_; }

private:
    TlsConnection(const TlsContext& ctx, Socket sock);
    void handshake(bool server, double timeout);

    TlsContext ctx_;  // keeps the SSL_CTX alive as long as the SSL
    Socket sock_;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
    mutable std::mutex ssl_mutex_;
    std::mutex write_mutex_;
    std::atomic<double> recv_timeout_{0};
    std::atomic<double> send_timeout_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace orvane
