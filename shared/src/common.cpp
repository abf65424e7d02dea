#include "orvane/common.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace orvane {

void send_msg(Stream& sock, std::uint8_t type, const std::uint8_t* payload, std::size_t size) {
    if (size > 0xFFFFFFFFu) throw ValueError(ERR_MESSAGE_TOO_LARGE);
    Bytes buf(HEADER_SIZE + size);
    buf[0] = type;
    const auto len = static_cast<std::uint32_t>(size);
    buf[1] = static_cast<std::uint8_t>(len >> 24);
    buf[2] = static_cast<std::uint8_t>(len >> 16);
    buf[3] = static_cast<std::uint8_t>(len >> 8);
    buf[4] = static_cast<std::uint8_t>(len);
    if (size) std::memcpy(buf.data() + HEADER_SIZE, payload, size);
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
        if (got == 0) throw ConnectionError(ERR_CONNECTION_CLOSED);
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
    const std::uint32_t len = (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
                              (std::uint32_t{header[3]} << 8) | std::uint32_t{header[4]};
    if (len > std::min(max_len, MAX_MSG)) throw ConnectionError(ERR_MESSAGE_TOO_LARGE);
    Message msg;
    msg.type = header[0];
    // The payload is received straight into its final buffer: no copy after
    // the transport's own read.
    msg.payload.resize(len);
    _recv_exact_into(sock, msg.payload.data(), len);
    return msg;
}

std::string to_json(const json& object) {
    // Texts that are not valid UTF-8 (a file name from a foreign file
    // system, say) are written with replacement characters instead of
    // failing the whole message.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_json(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string as_text(const json& value) { return value.is_string() ? value.get<std::string>() : to_json(value); }

std::string log_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

void send_json(Stream& sock, std::uint8_t type, const json& object) {
    send_msg(sock, type, to_json(object));
}

namespace {

// Deeper nesting than any message of ours has; writing such a value back
// out (to_json) would recurse once per level and could exhaust the stack.
constexpr int MAX_JSON_DEPTH = 100;

bool nested_too_deeply(const std::uint8_t* data, std::size_t size) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

json parse_json(const std::uint8_t* data, std::size_t size) {
    if (nested_too_deeply(data, size)) throw ValueError("malformed JSON: nested too deeply");
    try {
        return json::parse(data, data + size);
    } catch (const json::exception& e) {
        throw ValueError(std::string("malformed JSON: ") + e.what());
    }
}

json parse_json(std::string_view text) {
    return parse_json(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::pair<std::uint8_t, json> recv_json(Stream& sock) {
    Message msg = recv_msg(sock);
    return {msg.type, parse_json(msg.payload.data(), msg.payload.size())};
}

std::array<std::uint8_t, 32> auth_digest(std::string_view password_utf8, const Bytes& nonce,
                                         const Bytes& channel) {
    std::array<std::uint8_t, 32> out{};
    unsigned int out_len = 0;
    static const char empty_key[1] = {0};  // HMAC wants a non-null key pointer
    const char* key = password_utf8.empty() ? empty_key : password_utf8.data();
    Bytes covered = nonce;
    covered.insert(covered.end(), channel.begin(), channel.end());
    static const std::uint8_t empty_msg[1] = {0};
    const std::uint8_t* msg = covered.empty() ? empty_msg : covered.data();
    if (!HMAC(EVP_sha256(), key, static_cast<int>(password_utf8.size()), msg, covered.size(),
              out.data(), &out_len))
        throw Error("HMAC-SHA256 failed");
    return out;
}

bool equal_constant_time(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                         std::size_t b_size) {
    if (a_size != b_size) return false;
    return a_size == 0 || CRYPTO_memcmp(a, b, a_size) == 0;
}

}  // namespace orvane
