#include "orvane/relay/request.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "orvane/relay_wire.h"

namespace orvane::relay {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string form_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace

std::variant<RelayRequest, std::string> parse_relay_request(const std::uint8_t* data, std::size_t size) {
    const auto j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::string("bad request");
    const auto proof = j.find("proof");
    RelayRequest r{text_member(j, "role"), text_member(j, "id"), text_member(j, "key"), text_member(j, "token"),
                   proof != j.end() && *proof == true};
    if (r.role != ROLE_AGENT && r.role != ROLE_VIEWER && r.role != ROLE_AGENT_DATA) return std::string("unknown role");
    return r;
}

Target parse_target(std::string_view target) {
    Target t;
    const auto q = target.find('?');
    t.path = std::string(target.substr(0, q));
    if (q == std::string_view::npos) return t;
    std::string_view rest = target.substr(q + 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (!pair.empty())
            t.query.try_emplace(form_decode(pair.substr(0, eq)),
                                eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return t;
}

namespace {

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}


bool valid_lan_entry(std::string_view entry) {
    const auto colon = entry.rfind(':');
    if (colon == std::string_view::npos || colon > 15) return false;
    const std::string ip(entry.substr(0, colon));
    in_addr parsed{};
    if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return false;
    const std::string_view port = entry.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !all_digits(port)) return false;
    const long number = std::stol(std::string(port));
    return number >= 1 && number <= 65535;
}

}  // namespace

bool valid_device_id(std::string_view id) { return !id.empty() && id.size() <= 64 && all_digits(id); }

std::vector<std::string> parse_lan_list(std::string_view text) {
    std::vector<std::string> out;
    while (out.size() < 8) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (valid_lan_entry(item)) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace orvane::relay

namespace orvane::relay {

std::optional<std::string> forwarded_address(std::string_view header) {
    const auto comma = header.rfind(',');
    std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
    const auto blank = " \t";
    const auto first = last.find_first_not_of(blank);
    if (first == std::string_view::npos) return std::nullopt;
    last = last.substr(first, last.find_last_not_of(blank) - first + 1);
    if (last.size() > INET6_ADDRSTRLEN) return std::nullopt;
    const std::string text(last);
    unsigned char parsed[16];
    char out[INET6_ADDRSTRLEN];
    for (const int family : {AF_INET, AF_INET6})
        if (inet_pton(family, text.c_str(), parsed) == 1 && inet_ntop(family, parsed, out, sizeof out))
            return std::string(out);
    return std::nullopt;
}

}  // namespace orvane::relay
