// The WebSocket relay on one HTTP(S) port: accepts connections and hands
// each to its session (web_session.h).
#include <boost/asio/ssl/context.hpp>

#include "listening.h"
#include "orvane/tlsutil.h"
#include "orvane/relay/fronts.h"
#include "web_serve.h"

namespace orvane::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

void serve(const std::shared_ptr<Hub>& hub, tcp::socket socket, const std::shared_ptr<asio::ssl::context>& tls) {
    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    const std::string from = ec ? "?" : peer.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    if (tls) {
        web::serve_tls(hub, from, std::move(socket), *tls);
    } else {
        web::serve_plain(hub, from, std::move(socket));
    }
}

}  // namespace

std::uint16_t start_web_front(const std::shared_ptr<Hub>& hub, const tcp::endpoint& endpoint, std::shared_ptr<asio::ssl::context> tls) {
    const auto acceptor = listening_acceptor(*hub, endpoint);
    const auto port = acceptor->local_endpoint().port();
    accept_forever(hub, acceptor, [hub, tls](tcp::socket socket) { serve(hub, std::move(socket), tls); });
    return port;
}

std::shared_ptr<asio::ssl::context> web_tls_context(const std::filesystem::path& cert, const std::filesystem::path& key) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx->native_handle(), TLS12_CIPHERS);
    // Idle connections give their TLS buffers back: thousands of registered
    // agents sit idle most of the time.
    SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    ctx->use_certificate_chain_file(cert.string());
    ctx->use_private_key_file(key.string(), asio::ssl::context::pem);
    return ctx;
}

}  // namespace orvane::relay
