#include "orvane/tls.h"

#include "orvane/sys_socket.h"

#include <chrono>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "orvane/errors.h"

namespace orvane {

namespace {

// OpenSSL frees its global state (locks, random generator, error queues) from
// an exit handler. Connection threads are detached and may still be closing a
// connection while the process exits, and would then use freed memory; the
// state is left to the operating system instead. This has to be OpenSSL's
// first initialisation, hence a static initialiser.
[[maybe_unused]] const bool openssl_kept_until_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

TlsContext::TlsContext(SSL_CTX* ctx) : ctx_(ctx, &SSL_CTX_free) {}

// OpenSSL's queued reasons, joined by "; "; empties the queue.
std::string ssl_reasons() {
    std::string reasons;
    while (const unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!reasons.empty()) reasons += "; ";
        reasons += buf;
    }
    return reasons;
}

std::string ssl_error_text(const std::string& what) {
    const std::string reasons = ssl_reasons();
    return reasons.empty() ? what : what + ": " + reasons;
}

TlsConnection::TlsConnection(const TlsContext& ctx, Socket sock)
    : ctx_(ctx), sock_(std::move(sock)), ssl_(SSL_new(ctx.get()), &SSL_free) {
    if (!ssl_) throw TlsError(ssl_error_text("SSL_new"));
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // OpenSSL takes a Windows SOCKET as an int too; its values fit.
    if (SSL_set_fd(ssl_.get(), static_cast<int>(sock_.fd())) != 1) throw TlsError(ssl_error_text("SSL_set_fd"));
}

TlsConnection::~TlsConnection() = default;

std::unique_ptr<TlsConnection> TlsConnection::accept(const TlsContext& ctx, Socket sock,
                                                     double timeout) {
    std::unique_ptr<TlsConnection> conn(new TlsConnection(ctx, std::move(sock)));
    conn->handshake(true, timeout);
    return conn;
}

std::unique_ptr<TlsConnection> TlsConnection::connect(const TlsContext& ctx, Socket sock,
                                                      const std::string& server_name,
                                                      double timeout) {
    std::unique_ptr<TlsConnection> conn(new TlsConnection(ctx, std::move(sock)));
    if (!server_name.empty()) {
        SSL* ssl = conn->ssl_.get();
        SSL_set_tlsext_host_name(ssl, server_name.c_str());
        // The name (or address) the certificate must carry; it only counts
        // when the context verifies the peer.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) != 1) SSL_set1_host(ssl, server_name.c_str());
    }
    conn->handshake(false, timeout);
    return conn;
}

void TlsConnection::handshake(bool server, double timeout) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
    auto left = [&] {
        if (timeout <= 0) return 0.0;
        const double s = std::chrono::duration<double>(deadline - clock::now()).count();
        if (s <= 0) throw TimeoutError();
        return s;
    };
    for (;;) {
        ERR_clear_error();
        const int rc = server ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get());
        if (rc == 1) return;
        const int err = SSL_get_error(ssl_.get(), rc);
        if (err == SSL_ERROR_WANT_READ) {
            wait_ready(sock_.fd(), POLLIN, left());
        } else if (err == SSL_ERROR_WANT_WRITE) {
            wait_ready(sock_.fd(), POLLOUT, left());
        } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            throw TlsError("connection closed by peer");
        } else {
            // Callers name the step ("TLS handshake failed {addr}: ...").
            const std::string reasons = ssl_reasons();
            throw TlsError(reasons.empty() ? "protocol error" : reasons);
        }
    }
}

void TlsConnection::send_all(const std::uint8_t* data, std::size_t size) {
    std::lock_guard writer(write_mutex_);
    while (size > 0) {
        if (closed_) throw SocketError("send: connection closed locally");
        std::size_t written = 0;
        int rc, err = SSL_ERROR_NONE;
        {
            std::lock_guard lock(ssl_mutex_);
            ERR_clear_error();
            rc = SSL_write_ex(ssl_.get(), data, size, &written);
            if (rc <= 0) err = SSL_get_error(ssl_.get(), rc);
            if (err == SSL_ERROR_SSL) throw TlsError(ssl_error_text("TLS write failed"));
            if (err == SSL_ERROR_SYSCALL) {
                const int sys_error = sys::socket_error();
                std::string text = ssl_error_text("TLS write failed");
                if (text == "TLS write failed") text += ": " + sys::error_text(sys_error);
                throw SocketError(text);
            }
        }
        if (rc > 0) {
            data += written;
            size -= written;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            wait_ready(sock_.fd(), POLLOUT, send_timeout_);
        } else if (err == SSL_ERROR_WANT_READ) {
            // Only during a renegotiation-like exchange; the reader thread
            // may take the bytes, so wait in short steps.
            try {
                wait_ready(sock_.fd(), POLLIN, 0.05);
            } catch (const TimeoutError&) {
            }
        } else {
            throw SocketError("TLS write failed: connection closed");
        }
    }
}

std::size_t TlsConnection::recv_some(std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    for (;;) {
        std::size_t got = 0;
        int rc, err = SSL_ERROR_NONE, sys_error = 0;
        {
            std::lock_guard lock(ssl_mutex_);
            ERR_clear_error();
            rc = SSL_read_ex(ssl_.get(), data, size, &got);
            if (rc <= 0) err = SSL_get_error(ssl_.get(), rc);
            if (err == SSL_ERROR_SSL) throw TlsError(ssl_error_text("TLS read failed"));
            sys_error = sys::socket_error();
        }
        if (rc > 0) return got;
        switch (err) {
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            case SSL_ERROR_WANT_READ:
                wait_ready(sock_.fd(), POLLIN, recv_timeout_);
                break;
            case SSL_ERROR_WANT_WRITE:
                wait_ready(sock_.fd(), POLLOUT, recv_timeout_);
                break;
            case SSL_ERROR_SYSCALL:
                // A local close() or a peer gone without close_notify reads
                // as the end of the stream; a reset is an error.
                if (closed_ || sys_error == 0 || sys::would_block(sys_error)) return 0;
                throw SocketError("recv: " + sys::error_text(sys_error));
            default:
                throw SocketError("TLS read failed");
        }
    }
}

void TlsConnection::close() {
    closed_ = true;
    sock_.close();
}

Bytes TlsConnection::peer_certificate_der() const {
    std::lock_guard lock(ssl_mutex_);
    X509* cert = SSL_get0_peer_certificate(ssl_.get());
    if (!cert) return {};
    const int len = i2d_X509(cert, nullptr);
    if (len <= 0) return {};
    Bytes der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

std::string TlsConnection::protocol_version() const {
    std::lock_guard lock(ssl_mutex_);
    return SSL_get_version(ssl_.get());
}

std::string TlsConnection::alpn_protocol() const {
    std::lock_guard lock(ssl_mutex_);
    const unsigned char* name = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl_.get(), &name, &len);
    return name ? std::string(reinterpret_cast<const char*>(name), len) : std::string();
}

Bytes TlsConnection::export_keying_material(std::string_view label, std::size_t size) const {
    std::lock_guard lock(ssl_mutex_);
    ERR_clear_error();
    Bytes out(size);
    const std::string name(label);
    if (SSL_export_keying_material(ssl_.get(), out.data(), out.size(), name.c_str(), name.size(), nullptr, 0,
                                   0) != 1)
        throw TlsError(ssl_error_text("TLS keying material export failed"));
    return out;
}

}  // namespace orvane
