#include "orvane/json_text.h"

namespace orvane {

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

std::string text_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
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

}  // namespace orvane
