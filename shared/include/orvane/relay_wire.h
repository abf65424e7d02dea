// The relays' vocabulary, spoken by the agent, the viewer and orvane-relay:
// who connects (roles), what a relay tells a registered agent (commands)
// and the JSON messages either side sends. With a TCP relay each message is
// framed as MSG_RELAY (framing.h); with a WebSocket relay it is a text
// message, and "ping"/"pong" texts keep a registration alive.
#pragma once

#include <optional>
#include <string>

#include "orvane/json_text.h"

namespace orvane {

inline constexpr const char* ROLE_AGENT = "agent";
inline constexpr const char* ROLE_VIEWER = "viewer";
inline constexpr const char* ROLE_AGENT_DATA = "agent_data";

inline constexpr const char* CMD_CONNECT = "connect";
inline constexpr const char* CMD_PING = "ping";

inline constexpr const char* WS_PING = "ping";
inline constexpr const char* WS_PONG = "pong";

// ---- what connects to a TCP relay sends first ----
// An agent registering its device ID, ready to prove its certificate.
json agent_registration(const std::string& id, const std::string& key);
// A viewer asking for the device `id`.
json viewer_request(const std::string& id, const std::string& key);
// An agent's data connection answering the connect command `token`.
json data_request(const std::string& token, const std::string& key);
// A registered agent's answer to CMD_PING.
json pong_answer();

// ---- what a relay sends ----
// To a registered agent: a viewer waits; `viewer` is its address.
json connect_command(const std::string& token, const std::string& viewer);
json ping_command();
// To an agent that offered a proof: the text to sign (relay_proof.h).
json challenge_message(const std::string& challenge);
// The answer to a registration or a join.
json accepted_reply();
json refused_reply(const std::string& error);

// One relay message as a TCP relay frames it, and sending it so.
Bytes relay_frame(const json& message);
void send_relay(Stream& sock, const json& message);

// ---- reading what a relay sends ----
// A relay's answer to a registration or a join: accepted only when it is an
// object whose "ok" is true; `error` is its "error" member when that is a
// text.
struct RelayReply {
    bool ok = false;
    std::optional<std::string> error;
};
RelayReply parse_relay_reply(const json& reply);

// A relay's message to a registered agent: "cmd" and "token" when they are
// texts, else "". Nothing for a message that is not an object.
struct RelayCommand {
    std::string cmd;
    std::string token;
    std::string viewer;  // the viewer's address, from relays that tell it
};
std::optional<RelayCommand> parse_relay_command(const json& message);

// Relays of our own ask the agent to prove its certificate before they
// register it (relay_proof.h); others answer the registration at once.
// The challenge, when `reply` is one.
std::optional<std::string> relay_challenge(const json& reply);

}  // namespace orvane
