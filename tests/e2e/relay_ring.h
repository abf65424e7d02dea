// Several real orvane-relay instances behind a real HAProxy on loopback:
// HAProxy ends TLS (the test authority's certificate) and hashes the `id`
// parameter over the instances, which speak ws:// and know the ring.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "orvane/relay/ring.h"
#include "relay_process.h"
#include "test_support.h"

namespace orvane::test {

// How fast the instances and HAProxy notice an instance come and go; the
// product's defaults are slower (2 s checks, 10 s hand-backs).
struct RingTiming {
    double check_every = 1;
    unsigned rise = 2, fall = 2;
    double hand_back_over = 2;
    unsigned max_connections = 2000;  // HAProxy's maxconn: it takes two descriptors per connection
};

// The instances' and HAProxy's ports must be in the ring file and the
// configuration before the programs start: the ring holds them
// (ReservedPort) for its whole life, through every restart.
class RelayRing {
public:
    RelayRing(const std::filesystem::path& dir, const TestAuthority& authority, const std::string& key,
              std::size_t instances, RingTiming timing = {});
    ~RelayRing();

    void kill(std::size_t index);
    void start(std::size_t index);  // again, on the same port

    // HAProxy's wss:// address, and one instance's own ws:// address.
    std::string url() const { return "wss://localhost:" + std::to_string(balancer_port_); }
    std::string direct_url(std::size_t index) const;
    const std::vector<orvane::relay::RingMember>& members() const { return members_; }
    std::string output(std::size_t index) const;
    std::string balancer_output() const;

private:
    void start_balancer();

    std::filesystem::path dir_;
    RingTiming timing_;
    std::vector<ReservedPort> held_ports_;  // the balancer's, then the members'
    std::vector<orvane::relay::RingMember> members_;
    std::vector<std::unique_ptr<ChildProcess>> relays_;
    std::vector<int> starts_;
    std::uint16_t balancer_port_ = 0;
    std::unique_ptr<ChildProcess> balancer_;
};

// The haproxy.cfg of such a ring: TLS ended with `pem` (certificate and
// key), the `server` lines of `members`, checks as `timing` says.
std::string haproxy_config(std::uint16_t port, const std::filesystem::path& pem,
                           const std::vector<orvane::relay::RingMember>& members, const RingTiming& timing);
// The `server` lines both HAProxy and the instances read.
std::string server_lines(const std::vector<orvane::relay::RingMember>& members);

}  // namespace orvane::test
