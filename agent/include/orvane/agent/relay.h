// Reaching the agent through a relay: the relay settings worked out at
// start-up, the registration loops for a TCP and a WebSocket relay, and
// their data connections, each of which ends in serve_tls with the address
// relayed_source() makes of the viewer's address the relay tells.
//
//   main ─▶ agent's relay thread: relay_loop / relay_loop_ws (until stopped)
//             ├─ connect command ─▶ agent's connection thread: _relay_data / _relay_data_ws ─▶ serve_tls
//             └─ (WebSocket) pinger thread per registration: "ping" every 30 s
//
// A stop request closes the registration's connection and ends the pause
// between attempts, so the loop returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "orvane/tls.h"

namespace orvane::agent {

class Agent;

inline constexpr double RELAY_CONNECT_TIMEOUT = 15;
inline constexpr double RELAY_IDLE_RECEIVE = 120;
inline constexpr double RELAY_REFUSED_PAUSE = 10;
inline constexpr double RELAY_LOST_PAUSE = 5;
inline constexpr double WS_REPLY_TIMEOUT = 20;
inline constexpr double WS_PING_EVERY = 30;
inline constexpr double WS_FIRST_PAUSE = 5, WS_LONGEST_PAUSE = 60;
inline constexpr std::size_t MAX_LAN_ADDRS = 8;

// Where the relay is and the key to present.
struct RelaySettings {
    std::string relay;  // "wss://..." / "ws://..." base URL, or "host[:port]"
    std::string key;
    bool websocket() const;
};

// The relay from --relay, else agent_relay.txt in `dir`, else the built-in
// relay; the key from --relay-key, else agent_relay_key.txt, else (only with
// the built-in relay) the built-in key. nullopt when no relay is configured.
// Throws ValueError for a file that is not UTF-8 text.
std::optional<RelaySettings> relay_settings(const std::optional<std::string>& relay_option,
                                            const std::string& key_option, const std::filesystem::path& dir,
                                            std::string_view built_in_relay, std::string_view built_in_key);

// Up to 8 "ip:port" texts of this PC's private IPv4 addresses with the
// port announced for direct LAN connections, sorted as text; empty when
// that port is 0 (--no-lan).
std::vector<std::string> lan_addrs(std::uint16_t lan_port);
// The filter and form of lan_addrs, for any candidate addresses.
std::vector<std::string> private_lan_addrs(const std::vector<std::string>& candidates, std::uint16_t port);

// Waits `seconds` between attempts; returning false ends the loop (tests).
using RelayPause = std::function<bool(double seconds)>;
bool sleep_pause(double seconds);

// The source a relayed connection counts as for the lock-out and the
// limits: "203.0.113.5 via relay" for a viewer address the relay told,
// "relay" for none (or anything that is not an IP address).
std::string relayed_source(const std::string& viewer);

// The registration loops, run on a relay thread of `agent` with its stop
// token; each data connection runs on a connection thread of the agent.
// An empty `pause` waits out the time unless a stop is requested.
void relay_loop(Agent& agent, const std::string& host, std::uint16_t port, const std::string& key,
                const std::string& device_id, std::stop_token stop = {}, const RelayPause& pause = {});
void _relay_data(Agent& agent, const std::string& host, std::uint16_t port, const std::string& key,
                 const std::string& token, const std::string& viewer = {}, std::stop_token stop = {});

void relay_loop_ws(Agent& agent, const std::string& base, const std::string& key, const std::string& device_id,
                   std::stop_token stop = {}, const RelayPause& pause = {});
void _relay_data_ws(Agent& agent, const std::string& base, const std::string& key, const std::string& device_id,
                    const std::string& token, const std::string& viewer = {}, std::stop_token stop = {});

}  // namespace orvane::agent
