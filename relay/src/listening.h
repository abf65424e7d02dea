// What both front doors need to start: a listening acceptor on the hub's
// event loop, its accept loop, and seconds as an Asio duration.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "orvane/relay/hub.h"

namespace orvane::relay {

inline std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

inline std::shared_ptr<boost::asio::ip::tcp::acceptor> listening_acceptor(
    Hub& hub, const boost::asio::ip::tcp::endpoint& endpoint) {
    namespace asio = boost::asio;
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(hub.io());
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    return acceptor;
}

// Hands every accepted socket to `serve` until the acceptor closes. After an
// error (out of descriptors, say) it waits a moment before accepting again:
// re-arming at once would only fail again, at full speed.
inline void accept_forever(std::shared_ptr<Hub> hub, std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                           std::function<void(boost::asio::ip::tcp::socket)> serve) {
    namespace asio = boost::asio;
    acceptor->async_accept([hub, acceptor, serve](boost::system::error_code ec, asio::ip::tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            serve(std::move(socket));
            return accept_forever(hub, acceptor, serve);
        }
        hub->log("accepting failed: " + ec.message() + "; trying again shortly");
        auto pause = std::make_shared<asio::steady_timer>(acceptor->get_executor(), seconds(hub->config().accept_pause));
        pause->async_wait([hub, acceptor, serve, pause](boost::system::error_code) {
            if (acceptor->is_open()) accept_forever(hub, acceptor, serve);
        });
    });
}

}  // namespace orvane::relay
