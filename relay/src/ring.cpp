#include "orvane/relay/ring.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace orvane::relay {

namespace {

// HAProxy's points per unit of weight, and the id stride between servers.
constexpr std::uint32_t POINTS_PER_WEIGHT = 16;
constexpr std::uint32_t ID_STRIDE = 256 * POINTS_PER_WEIGHT;
constexpr unsigned MAX_WEIGHT = 256;
constexpr std::size_t MAX_MEMBERS = 64;

std::optional<unsigned> number(std::string_view text, unsigned low, unsigned high) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::variant<RingMember, std::string> parse_server(const std::vector<std::string>& w) {
    if (w.size() < 3) return std::string("expected: server NAME HOST:PORT id N [weight W]");
    RingMember m;
    m.name = w[1];
    const auto colon = w[2].rfind(':');
    if (colon == std::string::npos || colon == 0) return "bad address " + w[2] + " (HOST:PORT)";
    m.host = w[2].substr(0, colon);
    if (m.host.size() > 2 && m.host.front() == '[' && m.host.back() == ']') m.host = m.host.substr(1, m.host.size() - 2);
    const auto port = number(std::string_view(w[2]).substr(colon + 1), 1, 65535);
    if (!port) return "bad port in " + w[2];
    m.port = static_cast<std::uint16_t>(*port);
    bool has_id = false;
    for (std::size_t i = 3; i < w.size(); ++i) {
        if (w[i] != "id" && w[i] != "weight") continue;
        if (i + 1 >= w.size()) return w[i] + " needs a value";
        if (w[i] == "id") {
            const auto id = number(w[i + 1], 1, 1u << 20);
            if (!id) return "bad id " + w[i + 1];
            m.id = *id;
            has_id = true;
        } else {
            // Weight 0 would keep a server out of the hash for good.
            const auto weight = number(w[i + 1], 1, MAX_WEIGHT);
            if (!weight) return "bad weight " + w[i + 1] + " (1 to 256)";
            m.weight = *weight;
        }
        ++i;
    }
    if (!has_id) return "server " + m.name + " has no `id N`: the balancer and the relays must number it alike";
    return m;
}

}  // namespace

std::uint32_t sdbm_hash(std::string_view text) {
    std::uint32_t hash = 0;
    for (const char ch : text) hash = static_cast<unsigned char>(ch) + (hash << 6) + (hash << 16) - hash;
    return hash;
}

std::uint32_t avalanche_hash(std::uint32_t a) {
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a * 3221225473u;
}

std::uint32_t device_key(std::string_view id) { return avalanche_hash(sdbm_hash(id)); }

Ring::Ring(const std::vector<RingMember>& members, const std::set<unsigned>& up) {
    for (const auto& m : members) {
        if (!up.count(m.id)) continue;
        for (std::uint32_t n = 0; n < m.weight * POINTS_PER_WEIGHT; ++n)
            points_.emplace_back(avalanche_hash(m.id * ID_STRIDE + n), m.id);
    }
    // Equal points keep the order they were added in, as the balancer's tree does.
    std::stable_sort(points_.begin(), points_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<unsigned> Ring::owner(std::string_view device_id) const {
    if (points_.empty()) return std::nullopt;
    const std::uint32_t key = device_key(device_id);
    auto next = std::lower_bound(points_.begin(), points_.end(), key,
                                 [](const auto& point, std::uint32_t k) { return point.first < k; });
    if (next == points_.end()) next = points_.begin();
    // The point before: of the same key, the first added; wrapping to the last.
    auto prev = next == points_.begin() ? points_.end() - 1 : next - 1;
    // Distances around the circle, in unsigned 32-bit arithmetic.
    const std::uint32_t to_prev = key - prev->first;
    const std::uint32_t to_next = next->first - key;
    return to_prev <= to_next ? prev->second : next->second;
}

std::variant<std::vector<RingMember>, std::string> parse_ring(std::string_view text) {
    std::vector<RingMember> members;
    std::istringstream in{std::string(text)};
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const auto at = "line " + std::to_string(line_number) + ": ";
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto w = words(line);
        if (w.empty()) continue;
        if (w[0] != "server") return at + "only `server` lines belong in the ring file";
        auto parsed = parse_server(w);
        if (auto* error = std::get_if<std::string>(&parsed)) return at + *error;
        auto& m = std::get<RingMember>(parsed);
        for (const auto& other : members) {
            if (other.id == m.id) return at + "id " + std::to_string(m.id) + " is also " + other.name + "'s";
            if (other.name == m.name) return at + "the name " + m.name + " is used twice";
        }
        if (members.size() == MAX_MEMBERS) return at + "more than 64 servers";
        members.push_back(std::move(m));
    }
    if (members.empty()) return std::string("the ring file names no server");
    return members;
}

std::variant<std::vector<RingMember>, std::string> read_ring_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot read the ring file " + file.string();
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.size() > 65536) return "the ring file " + file.string() + " is too large";
    auto parsed = parse_ring(text);
    if (auto* error = std::get_if<std::string>(&parsed)) return file.string() + ": " + *error;
    return parsed;
}

}  // namespace orvane::relay
