// One session's way to its agent: the target, password and relay captured
// when the operator pressed Connect, the first attempt, and the silent
// reconnects with the newest reconnect ticket.
#pragma once

#include <optional>
#include <string>

#include "orvane/client.h"
#include "orvane/viewer/stores.h"

namespace orvane::viewer {

inline constexpr const char* ERR_SET_RELAY = "Set the relay server in Settings to connect by ID";

struct ConnectParams {
    std::string target;  // trimmed, blanks removed
    std::string password;
    std::string relay;
    std::string relay_key;
};

class Connector {
public:
    // `stores` holds the pins and the LAN cache of the ID path.
    Connector(ConnectParams params, Stores stores);

    // One attempt at the captured target, by device ID or directly.
    ClientConnection open_conn(const ConfirmFingerprint& confirm, const std::optional<std::string>& ticket) const;

    // The reconnect slot: filled from the first session info, replaced by
    // every reconnect that brings a ticket. Receive thread only after the
    // session started.
    void set_ticket(const std::string& ticket);
    const std::optional<std::string>& ticket() const { return ticket_; }

    // A whole new connection with the slot's ticket; an agent not pinned
    // yet is never trusted here. Throws what open_conn throws.
    ClientConnection reconnect();

    const ConnectParams& params() const { return params_; }
    bool by_id() const { return by_id_; }

private:
    ConnectParams params_;
    Stores stores_;
    PinStore pins_;
    bool by_id_ = false;
    std::optional<std::string> ticket_;
};

}  // namespace orvane::viewer
