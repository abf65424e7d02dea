#include "web_session.h"

namespace orvane::relay::web {

void serve_tls(std::shared_ptr<Hub> hub, std::string from, tcp::socket socket, asio::ssl::context& tls) {
    std::make_shared<WebSession<beast::ssl_stream<beast::tcp_stream>>>(std::move(hub), std::move(from),
                                                                       std::move(socket), tls)
        ->start();
}

}  // namespace orvane::relay::web
