#include "web_session.h"

namespace orvane::relay::web {

void serve_plain(std::shared_ptr<Hub> hub, std::string from, tcp::socket socket) {
    std::make_shared<WebSession<beast::tcp_stream>>(std::move(hub), std::move(from), std::move(socket))->start();
}

}  // namespace orvane::relay::web
