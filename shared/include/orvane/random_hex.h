// Random tokens (tickets, helper and relay tokens) as lower-case hex
// digits, and the same form for any bytes (digests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

// Two lower-case hex digits per byte.
std::string to_hex(const std::uint8_t* data, std::size_t size);

// `bytes` bytes from the system's random source, as 2 × `bytes` hex
// digits. Throws Error "no random source" when the source fails.
std::string random_hex(std::size_t bytes);

}  // namespace orvane
