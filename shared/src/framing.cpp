#include "orvane/framing.h"

#include <algorithm>
#include <cstring>

namespace orvane {

Bytes framed(std::uint8_t type, const std::uint8_t* payload, std::size_t size) {
    if (size > 0xFFFFFFFFu) throw ValueError(ERR_MESSAGE_TOO_LARGE);
    Bytes buf(HEADER_SIZE + size);
    buf[0] = type;
    const auto len = static_cast<std::uint32_t>(size);
    buf[1] = static_cast<std::uint8_t>(len >> 24);
    buf[2] = static_cast<std::uint8_t>(len >> 16);
    buf[3] = static_cast<std::uint8_t>(len >> 8);
    buf[4] = static_cast<std::uint8_t>(len);
    if (size) std::memcpy(buf.data() + HEADER_SIZE, payload, size);
    return buf;
}

Bytes framed(std::uint8_t type, std::string_view payload) {
    return framed(type, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
}

std::uint32_t framed_length(const std::uint8_t* header) {
    return (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) | (std::uint32_t{header[3]} << 8) |
           std::uint32_t{header[4]};
}

void send_msg(Stream& sock, std::uint8_t type, const std::uint8_t* payload, std::size_t size) {
    const Bytes buf = framed(type, payload, size);
    sock.send_all(buf.data(), buf.size());
}

void send_msg(Stream& sock, std::uint8_t type, const Bytes& payload) {
    send_msg(sock, type, payload.data(), payload.size());
}

void send_msg(Stream& sock, std::uint8_t type, std::string_view payload) {
    send_msg(sock, type, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
}

void _recv_exact_into(Stream& sock, std::uint8_t* out, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const std::size_t got = sock.recv_some(out + have, n - have);
        if (got == 0) throw ConnectionClosed();
        have += got;
    }
}

Bytes _recv_exact(Stream& sock, std::size_t n) {
    Bytes buf(n);
    _recv_exact_into(sock, buf.data(), n);
    return buf;
}

Message recv_msg(Stream& sock) { return recv_msg(sock, MAX_MSG); }

Message recv_msg(Stream& sock, std::uint32_t max_len) {
    std::uint8_t header[HEADER_SIZE];
    _recv_exact_into(sock, header, HEADER_SIZE);
    const std::uint32_t len = framed_length(header);
    if (len > std::min(max_len, MAX_MSG)) throw ConnectionError(ERR_MESSAGE_TOO_LARGE);
    Message msg;
    msg.type = header[0];
    // The payload is received straight into its final buffer: no copy after
    // the transport's own read.
    msg.payload.resize(len);
    _recv_exact_into(sock, msg.payload.data(), len);
    return msg;
}

}  // namespace orvane
