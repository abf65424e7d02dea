// The relay settings at start-up and the LAN addresses a WebSocket
// registration announces.
#include "orvane/sys_socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "orvane/agent/relay.h"
#include "orvane/agent/session.h"
#include "orvane/errors.h"
#include "orvane/relay_client.h"
#include "orvane/text_file.h"
#include "orvane/utf8.h"

namespace orvane::agent {

namespace {

// The trimmed text of a setting file; nullopt when missing or blank.
std::optional<std::string> setting_file(const std::filesystem::path& path) {
    const auto bytes = read_small_file(path);
    if (!bytes) return std::nullopt;
    if (utf8_sanitize(*bytes) != *bytes) throw ValueError(path.filename().string() + " is not UTF-8 text");
    std::string text = utf8_trim(*bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    std::string text = utf8_trim(*s);
    if (text.empty()) return std::nullopt;
    return text;
}

bool is_private(const std::string& ip) {
    if (ip.rfind("10.", 0) == 0 || ip.rfind("192.168.", 0) == 0) return true;
    if (ip.rfind("172.", 0) != 0) return false;
    const auto dot = ip.find('.', 4);
    if (dot == std::string::npos) return false;
    try {
        const int second = std::stoi(ip.substr(4, dot - 4));
        return second >= 16 && second <= 31;
    } catch (const std::exception&) {
        return false;
    }
}

std::string ipv4_text(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

}  // namespace

bool RelaySettings::websocket() const { return is_websocket_relay(relay); }

std::optional<RelaySettings> relay_settings(const std::optional<std::string>& relay_option,
                                            const std::string& key_option, const std::filesystem::path& dir,
                                            std::string_view built_in_relay, std::string_view built_in_key) {
    RelaySettings s;
    bool built_in = false;
    if (auto r = non_empty(relay_option)) {
        s.relay = *r;
    } else if (auto f = setting_file(dir / "agent_relay.txt")) {
        s.relay = *f;
    } else if (!built_in_relay.empty()) {
        s.relay = std::string(built_in_relay);
        built_in = true;
    } else {
        return std::nullopt;
    }
    if (auto k = non_empty(key_option)) {
        s.key = *k;
    } else if (auto f = setting_file(dir / "agent_relay_key.txt")) {
        s.key = *f;
    } else if (built_in) {
        s.key = std::string(built_in_key);  // the built-in key goes only with the built-in relay
    }
    return s;
}

std::vector<std::string> private_lan_addrs(const std::vector<std::string>& candidates, std::uint16_t port) {
    if (port == 0) return {};
    std::set<std::string> kept;  // sorted as text, duplicates merged
    for (const auto& ip : candidates)
        if (is_private(ip)) kept.insert(ip);
    std::vector<std::string> out;
    for (const auto& ip : kept) {
        if (out.size() == MAX_LAN_ADDRS) break;
        out.push_back(ip + ":" + std::to_string(port));
    }
    return out;
}

std::vector<std::string> lan_addrs(std::uint16_t port) {
    if (port == 0) return {};
    std::vector<std::string> candidates;
    // Every IPv4 address of this PC's own name.
    std::vector<sys::ResolvedAddress> found;
    if (sys::resolve(host_name(), nullptr, AF_INET, 0, found) == 0)
        for (const sys::ResolvedAddress& a : found)
            candidates.push_back(ipv4_text(reinterpret_cast<const sockaddr_in*>(&a.addr)->sin_addr));
    // The address the system would leave by for a private network; a UDP
    // connect sends nothing.
    if (const SocketHandle fd = sys::open_socket(AF_INET, SOCK_DGRAM, 0); fd != NO_SOCKET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1);
        ::inet_pton(AF_INET, "10.255.255.255", &to.sin_addr);
        sockaddr_in own{};
        socklen_t len = sizeof own;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0)
            candidates.push_back(ipv4_text(own.sin_addr));
        sys::close_socket(fd);
    }
    return private_lan_addrs(candidates, port);
}

bool sleep_pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return true;
}

}  // namespace orvane::agent
