// What the operator typed in the target box: a device ID or a host with an
// optional port.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::viewer {

// The text as it is stored and connected to: trimmed, every blank removed
// ("123 456 789" → "123456789").
std::string clean_target(const std::string& typed);

// Decimal digits only, 6 to 12 of them.
bool is_device_id(const std::string& target);

struct HostTarget {
    std::string host;
    std::uint16_t port = 0;
    std::string pin_key() const { return host + ":" + std::to_string(port); }
};

// A host target: port 5905 unless the text holds ":", then split at the
// last ":" and the rest parsed as a decimal port. Throws ValueError for a
// port that is not a number from 0 to 65535 (a trailing ":" included).
HostTarget parse_host_target(const std::string& target);

}  // namespace orvane::viewer
