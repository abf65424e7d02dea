// Reaching an agent by its device ID: through a TCP relay, or with a
// WebSocket relay directly on the agent's LAN address when it answers (the
// address that worked last time first, then those the relay reports) and
// through the relay otherwise. Every path pins the agent under "id:{ID}".
#pragma once

#include <cstdint>
#include <string>

#include "orvane/client.h"
#include "orvane/viewer/stores.h"

namespace orvane::viewer {

inline constexpr double RELAY_STEP_TIMEOUT = 10;   // each step over a TCP relay
inline constexpr double LAN_STEP_TIMEOUT = 8;      // each step on a LAN address
inline constexpr double BRIDGED_STEP_TIMEOUT = 20; // each step over a WebSocket relay

std::string id_pin_key(const std::string& id);  // "id:{ID}"
std::string id_label(const std::string& id);    // "ID {ID}"

// The TCP relay path: {"role": "viewer"} to the relay, then the agent's TLS.
// Throws the relay's "error" (or "relay refused") as ConnectionError.
ClientConnection connect_relay(const PinStore& pins, const std::string& host, std::uint16_t port,
                               const std::string& key, const std::string& id, const Credentials& credentials,
                               const ConfirmFingerprint& confirm);

// The WebSocket relay path with the LAN cache in the settings file.
ClientConnection connect_by_websocket(const PinStore& pins, const Stores& stores, const std::string& base,
                                      const std::string& key, const std::string& id,
                                      const Credentials& credentials, const ConfirmFingerprint& confirm);

}  // namespace orvane::viewer
