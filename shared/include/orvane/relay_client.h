// The viewer's side of a WebSocket relay: relay URLs, a bridged connection
// to a device, the relay's lookup of a device's LAN addresses, and trying
// those addresses directly, all at once.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/common.h"
#include "orvane/net.h"

namespace orvane {

// "host[:port]" of a TCP relay, split at the first ":": the port after it,
// or 7000 when there is none. Throws ValueError when the port is not a
// decimal number.
std::pair<std::string, std::uint16_t> split_relay_address(const std::string& relay);

// Whether a relay address names a WebSocket relay ("wss://", "ws://").
bool is_websocket_relay(const std::string& relay);

// The base without trailing "/", then "/", the path, "?" and the
// parameters form-encoded in order (blank as "+", everything but letters,
// digits and "-._~" percent-encoded).
std::string url_for(const std::string& base, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& params);

// A local stream socket joined to the agent `id` through the relay.
// Throws ConnectionError "the device did not answer" after 20 s without a
// reply, the relay's "error" (or "relay refused") when it refuses.
Socket viewer_connect(const std::string& base, const std::string& key, const std::string& id, double timeout = 20);

// The relay's JSON answer about device `id` ({"online": ..., "lan": [...]}),
// over HTTPS with the certificate verified (HTTP for a ws:// base). Throws
// Error on any failure.
json lookup(const std::string& base, const std::string& key, const std::string& id, double timeout = 6);

// Connects to every distinct "ip:port" at once; the first to accept wins and
// later winners are closed. Returns the winner and its address, or nothing
// when none connected (after the slowest attempt).
struct DirectHit {
    Socket sock;
    std::string address;
};
std::optional<DirectHit> try_direct(const std::vector<std::string>& addresses, double timeout = 1.5);

}  // namespace orvane
