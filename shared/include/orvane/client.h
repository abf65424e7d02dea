// The viewer's half of the handshake: TLS client, the fingerprint pin
// (trust on first use), the answer to the nonce and the session info.
//
//   raw TCP ─▶ _finish: TLS ─▶ pin check ─▶ nonce ─▶ answer ─▶ session info
//
// Every connection path (direct, relays) ends in `_finish`. Nothing here
// shows a dialog: the first-use question is a callback, so a reconnecting
// thread passes one that always answers no.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/net.h"
#include "orvane/protocol.h"
#include "orvane/tls.h"

namespace orvane {

inline constexpr const char* ERR_CANCELLED_BY_USER = "connection cancelled by user";
// Server name sent in the TLS handshake.
inline constexpr const char* CLIENT_SERVER_NAME = "ord";
// Limit of each step of a direct connection, and of the wait for a person
// to answer an access request.
inline constexpr double CONNECT_TIMEOUT = 8;
inline constexpr double ACCESS_REQUEST_TIMEOUT = 45;

// Fingerprints pinned per target in one JSON file: {"host:port": "AB:CD:..."}.
// Read whole at every use (a missing or malformed file is empty), rewritten
// whole with two-space indentation; entries keep their order.
class PinStore {
public:
    explicit PinStore(std::filesystem::path file) : file_(std::move(file)) {}

    nlohmann::ordered_json _load_pins() const;
    std::optional<std::string> pin_of(const std::string& key) const;
    // Sets one entry; a failed write is ignored.
    void _save_pin(const std::string& key, const std::string& fingerprint) const;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// Asked on first use with (label, fingerprint); true trusts the agent.
using ConfirmFingerprint = std::function<bool(const std::string& label, const std::string& fingerprint)>;

// The connection that passed the handshake, in blocking mode with no time
// limit, and the agent's session info with "fingerprint" filled in.
struct ClientConnection {
    std::unique_ptr<TlsConnection> conn;
    SessionInfo info;
};

// How the viewer answers the nonce, first that applies: ticket, digest of
// the password (bound to the connection when the agent selects it,
// bound_auth.h), access request.
struct Credentials {
    std::string password;
    std::optional<std::string> ticket;
};

// "The identity of {label} has changed!..." with both fingerprints.
std::string fingerprint_warning(const std::string& label, const std::string& pinned, const std::string& got);

// Runs TLS, the pin check and authentication over a connected raw stream.
// The raw socket's time-outs limit every step; an access request then waits
// up to 45 s. `dialled` is the name reported when the agent sends none.
// `vouched` is the fingerprint a relay vouches for (the certificate the
// device proved to it): any other certificate is refused before the pin
// check, so also on first use.
// Throws FingerprintMismatch, ConnectionError (rejections, "connection
// cancelled by user", "unexpected reply from agent"), TlsError, SocketError.
ClientConnection _finish(Socket raw, const PinStore& pins, const std::string& pin_key, const std::string& label,
                         const Credentials& credentials, const ConfirmFingerprint& confirm,
                         const std::string& dialled, const std::optional<std::string>& vouched = std::nullopt);

// The direct path: TCP to host:port with an 8-second limit on each step,
// pin key "{host}:{port}", label host.
ClientConnection connect(const PinStore& pins, const std::string& host, const Credentials& credentials,
                         std::uint16_t port = PORT, const ConfirmFingerprint& confirm = {});

// This machine's host name ("localhost" when unknown).
std::string local_host_name();

}  // namespace orvane
