// One incoming connection, from the LAN listener or a relay, from the TLS
// handshake to the end of its session:
//
//   lan_listener ─accept─▶ thread: serve_tls ─TLS─▶ serve_client ─admitted─▶ run_session
//                                                                 └─other session─▶ helper
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/agent/pending.h"
#include "orvane/net.h"
#include "orvane/stream.h"
#include "orvane/tls.h"

namespace orvane::agent {

// Source of a connection: the peer's IPv4 text, or for a relay-borne one
// relayed_source() of the viewer's address the relay told (relay.h).
struct Address {
    std::string host;
    int port = 0;
};

inline constexpr double AUTH_TIMEOUT = 15;
// Rapid connects must not wait for SYN retries behind a short queue.
inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr double TLS_HANDSHAKE_TIMEOUT = 30;
inline constexpr std::size_t REQUESTER_MAX_CHARS = 60;
// The answer to the nonce is a digest, a ticket or a short request; a longer
// one would only make a stranger's connection hold memory.
inline constexpr std::uint32_t MAX_ANSWER = 65536;

// Runs one connection's work on a thread of its own; throws
// std::system_error when no thread can be had.
using ConnectionStarter = std::function<void(std::function<void()> task)>;
void start_detached(std::function<void()> task);

// Binds 0.0.0.0:port (throws SocketError when it cannot), logs the listening
// line, and serves each connection on a background thread. Never returns
// unless accepting fails. A connection that gets no thread is closed and
// logged; the listener goes on.
void lan_listener(std::uint16_t port, const TlsContext& ctx, const std::optional<std::string>& fallback);
void lan_listener(Listener& listener, const TlsContext& ctx, const std::optional<std::string>& fallback,
                  const ConnectionStarter& start = start_detached);

// The TLS configuration of every incoming connection: the agent's
// certificate and key, and password answers bound to the connection for
// viewers that offer it (bound_auth.h). Throws TlsError.
TlsContext agent_tls_context(const std::filesystem::path& cert_path, const std::filesystem::path& key_path);

// TLS server handshake, then serve_client; logs failures and closes the
// connection on every path. The connection counts as pending until its
// answer to the nonce is in: `slot` when the caller took one, else one
// taken here (a refused connection is closed at once).
void serve_tls(Socket raw, const Address& addr, const TlsContext& ctx,
               const std::optional<std::string>& fallback, PendingSlot slot = {});

// The agent's side of the handshake and then the admitted session.
// `answered` runs once the answer to the nonce has been read.
void serve_client(const std::shared_ptr<Stream>& conn, const Address& addr,
                  const std::optional<std::string>& fallback, const std::function<void()>& answered = {});

// The requester text of an access request's JSON body: "from" cut to 60
// characters, "?" when the body is not JSON or has no "from". Throws
// ValueError when the body is JSON but not an object.
std::string requester_of(const Bytes& body);

}  // namespace orvane::agent
