// The viewer's side of a WebSocket relay: relay URLs, a bridged connection
// to a device, and trying a device's LAN addresses directly, all at once.
// The relay's lookup of those addresses is in relay_lookup.h, the words
// spoken with a relay in relay_wire.h.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/relay_wire.h"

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

// Connects to every distinct "ip:port" at once; the first to accept wins and
// later winners are closed. Returns the winner and its address, or nothing
// when none connected (after the slowest attempt).
struct DirectHit {
    Socket sock;
    std::string address;
};
std::optional<DirectHit> try_direct(const std::vector<std::string>& addresses, double timeout = 1.5);

// The texts of a lookup answer's "lan" array, in order; anything else in it
// is skipped.
std::vector<std::string> lan_addresses(const json& answer);
// The fingerprint of the certificate the device proved to the relay, when
// the lookup answer has one (relays of our own, agents of our own).
std::optional<std::string> vouched_fingerprint(const json& answer);

}  // namespace orvane
