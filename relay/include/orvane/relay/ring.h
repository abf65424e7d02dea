// The ring of relay instances behind a balancer that hashes the `id` query
// parameter (HAProxy: `balance url_param id` with `hash-type consistent`):
// which instance a device ID goes to, computed the way the balancer does,
// so an instance can tell which of its registrations belong elsewhere.
//
// The placement follows HAProxy 2.6: each server of weight W stands at
// W * 16 points of a 32-bit circle, point n at avalanche(id * 4096 + n); an
// ID's key is avalanche(sdbm(the parameter's raw text)); the ID goes to the
// server whose point is nearest its key (the point below on a tie), among
// the servers that are up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::relay {

// One instance, as the balancer's `server NAME HOST:PORT id N weight W` line
// names it; `id` is the stable number both sides place it by.
struct RingMember {
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    unsigned id = 0;
    unsigned weight = 1;
    bool operator==(const RingMember&) const = default;
};

// HAProxy's hash functions.
std::uint32_t sdbm_hash(std::string_view text);
std::uint32_t avalanche_hash(std::uint32_t value);
// The key of a device ID on the circle.
std::uint32_t device_key(std::string_view id);

class Ring {
public:
    // The members that are up (ids from `members`); others are left out.
    Ring(const std::vector<RingMember>& members, const std::set<unsigned>& up);
    // The id of the member `device_id` goes to; none when no member is up.
    std::optional<unsigned> owner(std::string_view device_id) const;

private:
    std::vector<std::pair<std::uint32_t, unsigned>> points_;  // (point, member id), sorted
};

// The ring file: one `server NAME HOST:PORT id N [weight W]` line per
// instance, the same lines as the balancer's backend (other keywords on the
// line, such as `check` or `inter 1s`, are the balancer's and are skipped),
// with `#` comments and blank lines. Returns the error text for a bad file.
std::variant<std::vector<RingMember>, std::string> parse_ring(std::string_view text);
std::variant<std::vector<RingMember>, std::string> read_ring_file(const std::filesystem::path& file);

}  // namespace orvane::relay
