#include "relay_ring.h"

#include <stdexcept>
#include <thread>

#include "orvane/net.h"
#include "test_support.h"

namespace orvane::test {

namespace {

const char* HAPROXY = "/usr/sbin/haproxy";
constexpr unsigned WEIGHT = 16;  // 256 points each: an even spread over three

// Every client of the test comes from 127.0.0.1, through HAProxy or not.
std::string ms(double seconds) { return std::to_string(static_cast<int>(seconds * 1000)) + "ms"; }

bool answers(std::uint16_t port) {
    try {
        Socket::connect_tcp("127.0.0.1", port, 1);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string server_lines(const std::vector<orvane::relay::RingMember>& members) {
    std::string out;
    for (const auto& m : members)
        out += "  server " + m.name + " " + m.host + ":" + std::to_string(m.port) + " id " + std::to_string(m.id) +
               " weight " + std::to_string(m.weight) + "\n";
    return out;
}

std::string haproxy_config(std::uint16_t port, const std::filesystem::path& pem,
                           const std::vector<orvane::relay::RingMember>& members, const RingTiming& timing) {
    std::string cfg = "global\n  maxconn " + std::to_string(timing.max_connections) + "\n";
    cfg += "defaults\n"
           "  mode http\n"
           "  timeout connect 2s\n"
           "  timeout client 60s\n"
           "  timeout server 60s\n"
           "  timeout tunnel 1h\n"
           "  option redispatch\n"
           "  retries 2\n"
           "frontend relay\n";
    cfg += "  bind 127.0.0.1:" + std::to_string(port) + " ssl crt " + pem.string() + "\n";
    cfg += "  default_backend relays\n"
           "backend relays\n"
           "  balance url_param id\n"
           "  hash-type consistent\n"
           "  option httpchk GET /healthz\n"
           // From an address of its own, so that the test's own questions
           // to an instance are not taken for the proxy's.
           "  source 127.0.0.2\n"
           "  option forwardfor\n";
    cfg += "  default-server check inter " + ms(timing.check_every) + " rise " + std::to_string(timing.rise) +
           " fall " + std::to_string(timing.fall) + " on-marked-down shutdown-sessions\n";
    return cfg + server_lines(members);
}

RelayRing::RelayRing(const std::filesystem::path& dir, const TestAuthority& authority, const std::string& key,
                     std::size_t instances, RingTiming timing)
    : dir_(dir), timing_(timing), relays_(instances), starts_(instances, 0) {
    if (!std::filesystem::exists(HAPROXY))
        throw std::runtime_error("haproxy is not installed (scripts/install-deps.sh --test)");
    balancer_port_ = held_ports_.emplace_back().number();
    for (std::size_t i = 0; i < instances; ++i)
        members_.push_back({"relay" + std::to_string(i + 1), "127.0.0.1", held_ports_.emplace_back().number(),
                            static_cast<unsigned>(i + 1), WEIGHT});
    write_file(dir_ / "relay-key.txt", key + "\n");
    write_file(dir_ / "ring.txt", server_lines(members_));
    write_file(dir_ / "balancer.pem", read_file(authority.server_cert) + read_file(authority.server_key));
    write_file(dir_ / "haproxy.cfg", haproxy_config(balancer_port_, dir_ / "balancer.pem", members_, timing_));
    for (std::size_t i = 0; i < instances; ++i) start(i);
    start_balancer();
}

RelayRing::~RelayRing() {
    if (balancer_) balancer_->kill();
    for (auto& r : relays_)
        if (r) r->kill();
}

void RelayRing::start_balancer() {
    balancer_ = std::make_unique<ChildProcess>(HAPROXY, std::vector<std::string>{"-db", "-f", (dir_ / "haproxy.cfg").string()},
                                               std::map<std::string, std::string>{}, dir_ / "haproxy-output.txt");
    for (int i = 0; i < 100 && !answers(balancer_port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!answers(balancer_port_)) throw std::runtime_error("haproxy did not start:\n" + balancer_->output());
}

void RelayRing::start(std::size_t index) {
    kill(index);
    const auto& m = members_[index];
    const auto out = dir_ / (m.name + "-output-" + std::to_string(++starts_[index]) + ".txt");
    relays_[index] = std::make_unique<ChildProcess>(
        ORVANE_RELAY_BIN,
        std::vector<std::string>{"--bind", "127.0.0.1", "--tcp-port", "0", "--web-port", std::to_string(m.port),
                                 "--key-file", (dir_ / "relay-key.txt").string(), "--ring", (dir_ / "ring.txt").string(),
                                 "--ring-id", std::to_string(m.id), "--ring-check-every",
                                 std::to_string(timing_.check_every), "--ring-rise", std::to_string(timing_.rise),
                                 "--ring-fall", std::to_string(timing_.fall), "--hand-back-over",
                                 std::to_string(timing_.hand_back_over), "--trusted-proxy", "127.0.0.2", "--max-per-source", "40000",
                                 "--max-per-key", "40000", "--max-connections", "40000"},
        std::map<std::string, std::string>{}, out);
    if (!relays_[index]->wait_for_output("WebSocket relay listening on port", 10))
        throw std::runtime_error(m.name + " did not start:\n" + relays_[index]->output());
}

void RelayRing::kill(std::size_t index) {
    if (relays_[index]) relays_[index]->kill();
}

std::string RelayRing::direct_url(std::size_t index) const {
    return "ws://127.0.0.1:" + std::to_string(members_[index].port);
}

std::string RelayRing::output(std::size_t index) const { return relays_[index] ? relays_[index]->output() : ""; }

std::string RelayRing::balancer_output() const { return balancer_ ? balancer_->output() : ""; }

}  // namespace orvane::test
