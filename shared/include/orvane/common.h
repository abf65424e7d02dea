// Message framing, message types, ports, the password digest and JSON
// helpers. Every byte between viewer and agent, and every message with a TCP
// relay, is a framed message: a type byte, a 4-byte big-endian length and
// the payload.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/errors.h"
#include "orvane/stream.h"

namespace orvane {

using json = nlohmann::json;

// Message types; the gaps are intentional.
inline constexpr std::uint8_t MSG_FRAME = 1;
inline constexpr std::uint8_t MSG_INPUT = 2;
inline constexpr std::uint8_t MSG_AUTH = 3;
inline constexpr std::uint8_t MSG_INFO = 4;
inline constexpr std::uint8_t MSG_RECT = 5;
inline constexpr std::uint8_t MSG_CLIP = 6;
inline constexpr std::uint8_t MSG_FILE = 7;
inline constexpr std::uint8_t MSG_VIDEO = 8;
inline constexpr std::uint8_t MSG_RELAY = 10;

inline constexpr std::uint16_t PORT = 5905;
inline constexpr std::uint16_t RELAY_PORT = 7000;

// Largest payload a receiver accepts (50 MiB).
inline constexpr std::uint32_t MAX_MSG = 52428800;
inline constexpr std::size_t HEADER_SIZE = 5;

// Built-in relay used when the user configured none. Deployment settings:
// empty unless the build sets ORVANE_DEFAULT_RELAY / ORVANE_DEFAULT_RELAY_KEY.
#ifndef ORVANE_DEFAULT_RELAY
#define ORVANE_DEFAULT_RELAY ""
#endif
#ifndef ORVANE_DEFAULT_RELAY_KEY
#define ORVANE_DEFAULT_RELAY_KEY ""
#endif
inline constexpr std::string_view DEFAULT_RELAY = ORVANE_DEFAULT_RELAY;
inline constexpr std::string_view DEFAULT_RELAY_KEY = ORVANE_DEFAULT_RELAY_KEY;

// Error texts of the framing layer.
inline constexpr const char* ERR_CONNECTION_CLOSED = "connection closed";
inline constexpr const char* ERR_MESSAGE_TOO_LARGE = "message too large";

struct Message {
    std::uint8_t type = 0;
    Bytes payload;
};

// Sends the header and payload as one contiguous buffer in one send_all call.
void send_msg(Stream& sock, std::uint8_t type, const std::uint8_t* payload, std::size_t size);
void send_msg(Stream& sock, std::uint8_t type, const Bytes& payload);
void send_msg(Stream& sock, std::uint8_t type, std::string_view payload);

// Reads one whole message. Throws ConnectionError "connection closed" when
// the peer closes mid-message and "message too large" for a length above
// MAX_MSG (before reading any payload byte).
Message recv_msg(Stream& sock);
// The same with a lower limit, for a peer that is not yet trusted.
Message recv_msg(Stream& sock, std::uint32_t max_len);

// Receives exactly n bytes; n == 0 returns at once without receiving.
Bytes _recv_exact(Stream& sock, std::size_t n);
void _recv_exact_into(Stream& sock, std::uint8_t* out, std::size_t n);

// The object's JSON text, UTF-8 encoded. The ordered form keeps members in
// insertion order, for messages whose member order is fixed.
std::string to_json(const json& object);
std::string to_json(const nlohmann::ordered_json& object);
// A JSON member "as text": a string as it is, any other value as its JSON text.
std::string as_text(const json& value);

// Control characters become "?", so that text from outside cannot start
// lines of its own in a log.
std::string log_safe(std::string_view text);

void send_json(Stream& sock, std::uint8_t type, const json& object);

// recv_msg followed by JSON parsing; a payload that is not JSON throws
// ValueError.
std::pair<std::uint8_t, json> recv_json(Stream& sock);

// Parses a JSON payload; throws ValueError on malformed text, including
// arrays and objects nested more than 100 deep.
json parse_json(const std::uint8_t* data, std::size_t size);
json parse_json(std::string_view text);

// HMAC-SHA256 keyed by the password's UTF-8 bytes over the nonce, followed
// by `channel` when the answer is bound to its connection (bound_auth.h).
std::array<std::uint8_t, 32> auth_digest(std::string_view password_utf8, const Bytes& nonce,
                                         const Bytes& channel = {});

// Constant-time comparison of two byte strings of any length.
bool equal_constant_time(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                         std::size_t b_size);

}  // namespace orvane
