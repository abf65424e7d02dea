// JSON helpers: the text of a JSON value, parsing untrusted JSON, and
// framed messages whose payload is JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/framing.h"

namespace orvane {

using json = nlohmann::json;

// The object's JSON text, UTF-8 encoded. The ordered form keeps members in
// insertion order, for messages whose member order is fixed.
std::string to_json(const json& object);
std::string to_json(const nlohmann::ordered_json& object);
// A JSON member "as text": a string as it is, any other value as its JSON text.
std::string as_text(const json& value);
// The member `key` of an object when it is a text, else "".
std::string text_member(const json& object, const char* key);

void send_json(Stream& sock, std::uint8_t type, const json& object);

// recv_msg followed by JSON parsing; a payload that is not JSON throws
// ValueError.
std::pair<std::uint8_t, json> recv_json(Stream& sock);

// Parses a JSON payload; throws ValueError on malformed text, including
// arrays and objects nested more than 100 deep.
json parse_json(const std::uint8_t* data, std::size_t size);
json parse_json(std::string_view text);

}  // namespace orvane
