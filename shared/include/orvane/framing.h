// Message framing, message types and ports. Every byte between viewer and
// agent, and every message with a TCP relay, is a framed message: a type
// byte, a 4-byte big-endian length and the payload.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvane/errors.h"
#include "orvane/stream.h"

namespace orvane {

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
inline constexpr std::uint8_t MSG_LOSSLESS = 11;  // moves and rectangles of one picture (lossless.h)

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

// The peer closed the stream before a whole message came.
class ConnectionClosed : public ConnectionError {
public:
    ConnectionClosed() : ConnectionError(ERR_CONNECTION_CLOSED) {}
};

struct Message {
    std::uint8_t type = 0;
    Bytes payload;
};

// The header and payload as one contiguous buffer, as send_msg sends it.
// Throws ValueError "message too large" for a payload above 4 GiB - 1.
Bytes framed(std::uint8_t type, const std::uint8_t* payload, std::size_t size);
Bytes framed(std::uint8_t type, std::string_view payload);

// The payload length a header announces (header: HEADER_SIZE bytes).
std::uint32_t framed_length(const std::uint8_t* header);

// Sends the header and payload as one contiguous buffer in one send_all call.
void send_msg(Stream& sock, std::uint8_t type, const std::uint8_t* payload, std::size_t size);
void send_msg(Stream& sock, std::uint8_t type, const Bytes& payload);
void send_msg(Stream& sock, std::uint8_t type, std::string_view payload);

// Reads one whole message. Throws ConnectionClosed "connection closed" when
// the peer closes mid-message and "message too large" for a length above
// MAX_MSG (before reading any payload byte).
Message recv_msg(Stream& sock);
// The same with a lower limit, for a peer that is not yet trusted.
Message recv_msg(Stream& sock, std::uint32_t max_len);

// Receives exactly n bytes; n == 0 returns at once without receiving.
Bytes _recv_exact(Stream& sock, std::size_t n);
void _recv_exact_into(Stream& sock, std::uint8_t* out, std::size_t n);

}  // namespace orvane
