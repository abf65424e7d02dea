// One incoming connection, from the LAN listener or a relay, from the TLS
// handshake to the end of its session:
//
//   lan_listener ─accept─▶ agent's thread: serve_tls ─TLS─▶ authenticate ─admitted─▶ serve_admitted ─▶ run_session
//                                                                                              └─other session─▶ helper
//
// Each connection thread belongs to the Agent; a stop request shuts its
// socket down, which ends the handshake or the session it is in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "orvane/agent/pending.h"
#include "orvane/agent/thread_group.h"
#include "orvane/agent/tickets.h"
#include "orvane/net.h"
#include "orvane/stream.h"
#include "orvane/tls.h"

namespace orvane::agent {

class Agent;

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

// Runs one connection's work on a thread; throws std::system_error when no
// thread can be had. Empty: on a connection thread of the agent.
using ConnectionStarter = std::function<void(ThreadGroup::Task task)>;

// Logs the listening line with the listener's real port (the one the
// system picked for port 0), and serves each connection on a connection
// thread of the agent. Returns once the agent is stopping (the listener is
// closed then), and throws when accepting fails otherwise. A connection
// that gets no thread is closed and logged; the listener goes on.
void lan_listener(Agent& agent, Listener& listener, const ConnectionStarter& start = {});

// The TLS configuration of every incoming connection: the agent's
// certificate and key, and password answers bound to the connection for
// viewers that offer it (bound_auth.h). Throws TlsError.
TlsContext agent_tls_context(const std::filesystem::path& cert_path, const std::filesystem::path& key_path);

// TLS server handshake, then serve_client; logs failures and closes the
// connection on every path. The connection counts as pending until its
// answer to the nonce is in: `slot` when the caller took one, else one
// taken here (a refused connection is closed at once). A stop request
// shuts the connection down.
void serve_tls(Agent& agent, Socket raw, const Address& addr, PendingSlot slot = {}, std::stop_token stop = {});

// The agent's side of the handshake and then the admitted session.
// `answered` runs once the answer to the nonce has been read.
void serve_client(Agent& agent, const std::shared_ptr<Stream>& conn, const Address& addr,
                  const std::function<void()>& answered = {});

// The handshake alone: the session the viewer is admitted into, or nullopt
// when it is not (the refusal has been sent and logged).
std::optional<SessionId> authenticate(Agent& agent, const std::shared_ptr<Stream>& conn, const Address& addr,
                                         const std::function<void()>& answered = {});

// Serves an admitted viewer in session `target`, here or through a helper,
// with a new reconnect ticket, until the connection ends.
void serve_admitted(Agent& agent, const std::shared_ptr<Stream>& conn, const Address& addr, SessionId target);

// The requester text of an access request's JSON body: "from" cut to 60
// characters, "?" when the body is not JSON or has no "from". Throws
// ValueError when the body is JSON but not an object.
std::string requester_of(const Bytes& body);

}  // namespace orvane::agent
