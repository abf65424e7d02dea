// The relay's two front doors, both on the hub's event loop:
//   TCP relay    framed JSON requests (role agent / agent_data / viewer)
//   web relay    HTTP(S): WebSocket upgrades on /agent, /data, /viewer,
//                and /lookup, /healthz
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>

#include "orvane/relay/hub.h"

namespace orvane::relay {

// Listens on `endpoint` and serves every connection until the loop stops.
// Every connection keeps the hub alive, so the hub may go with the last of
// them when the event loop is destroyed.
// Returns the port actually bound (for port 0).
std::uint16_t start_tcp_front(const std::shared_ptr<Hub>& hub, const boost::asio::ip::tcp::endpoint& endpoint);

// With a TLS context the web relay speaks HTTPS/wss, otherwise HTTP/ws.
std::uint16_t start_web_front(const std::shared_ptr<Hub>& hub, const boost::asio::ip::tcp::endpoint& endpoint,
                              std::shared_ptr<boost::asio::ssl::context> tls);

// Runs the event loop until it is stopped. An exception out of one
// connection's handler is logged and the loop goes on: one bad request
// must not end the relay for everyone.
void run_event_loop(boost::asio::io_context& io, const Hub& hub);

// A TLS 1.2+ server context from PEM certificate (chain) and key files.
std::shared_ptr<boost::asio::ssl::context> web_tls_context(const std::filesystem::path& cert,
                                                           const std::filesystem::path& key);

}  // namespace orvane::relay
