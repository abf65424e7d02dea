// What both front doors need to start: a listening acceptor on the hub's
// event loop, and seconds as an Asio duration.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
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

}  // namespace orvane::relay
