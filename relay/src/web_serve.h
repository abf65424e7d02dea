// How the WebSocket front hands an accepted connection to its session, one
// function per stream type (web_session.h has the sessions).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>

#include "orvane/relay/hub.h"

namespace orvane::relay::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Serves one connection from the address `from`, in plain HTTP or in TLS.
void serve_plain(std::shared_ptr<Hub> hub, std::string from, tcp::socket socket);
void serve_tls(std::shared_ptr<Hub> hub, std::string from, tcp::socket socket, asio::ssl::context& tls);

}  // namespace orvane::relay::web
