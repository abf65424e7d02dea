// What a client asks the relay, read from untrusted bytes: the TCP relay's
// JSON request and the web relay's request target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::relay {

struct RelayRequest {
    std::string role;  // "agent", "viewer" or "agent_data"
    std::string id, key, token;
    bool proof = false;  // an agent that proves its certificate (relay_proof.h)
};

// The TCP relay's request payload (JSON). Returns the refusal text when it
// is not a JSON object or names no known role.
std::variant<RelayRequest, std::string> parse_relay_request(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string path;
    std::map<std::string, std::string> query;  // first value of each name, form-decoded
};
Target parse_target(std::string_view target);

// Device IDs are decimal digits (our agents use nine), at most 64 of them.
bool valid_device_id(std::string_view id);
inline constexpr const char* BAD_DEVICE_ID = "bad device ID (digits only)";

// The client's address that a proxy put last in an X-Forwarded-For value
// (its last comma-separated entry, an IPv4 or IPv6 address), in the form
// the relay logs and counts addresses by; none when it is not an address.
std::optional<std::string> forwarded_address(std::string_view header);

// An agent's comma-separated LAN list: its "ip:port" entries with a dotted
// IPv4 address and a port from 1 to 65535, at most 8; others are dropped.
std::vector<std::string> parse_lan_list(std::string_view text);

}  // namespace orvane::relay
