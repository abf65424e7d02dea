// The password digest of the handshake and the constant-time comparison
// that checks it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "orvane/stream.h"

namespace orvane {

// HMAC-SHA256 keyed by the password's UTF-8 bytes over the nonce, followed
// by `channel` when the answer is bound to its connection (bound_auth.h).
std::array<std::uint8_t, 32> auth_digest(std::string_view password_utf8, const Bytes& nonce,
                                         const Bytes& channel = {});

// Constant-time comparison of two byte strings of any length.
bool equal_constant_time(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                         std::size_t b_size);

}  // namespace orvane
