// What a client asks the relay, read from untrusted bytes: the TCP relay's
// JSON request and the web relay's request target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::relay {

struct RelayRequest {
    std::string role;  // "agent", "viewer" or "agent_data"
    std::string id, key, token;
};

// The TCP relay's request payload (JSON). Returns the refusal text when it
// is not a JSON object or names no known role.
std::variant<RelayRequest, std::string> parse_relay_request(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string path;
    std::map<std::string, std::string> query;  // first value of each name, form-decoded
};
Target parse_target(std::string_view target);

}  // namespace orvane::relay
