// Three relay instances behind HAProxy, measured from outside:
//   relay_ring_bench RING_FILE BALANCER_PORTS INSTANCE_PIDS BALANCER_PIDS [IDLE_AGENTS]
// (PORTS and PIDS comma-separated; instance pids in ring order). With open
// relays and plain ws:// (TLS would be HAProxy's cost, not the ring's):
// 1. registrations per second through the balancers, IDLE_AGENTS (15000) of
//    them, then memory per agent on each instance and in HAProxy;
// 2. one joined pair through HAProxy next to one instance directly: 1-byte
//    round trip and MB/s;
// 3. 200 joined pairs through HAProxy moving data at once: MB/s in all;
// 4. the first instance killed: the time until every agent it held is
//    registered again (agents pause 5 s after a lost registration, as ours).
#include <sys/resource.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/relay/ring.h"
#include "orvane/relay_client.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"
#include "orvane/wsrelay.h"
#include "percentiles.h"
#include "proc_stats.h"
#include "relay_paths.h"

using namespace orvane;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using bench::Path;
using bench::through_ws;
using bench::rss_kib;
using error_code = boost::system::error_code;

namespace {

constexpr double AGENT_PAUSE = 5;        // the agent's first pause after a lost registration
constexpr std::size_t IN_FLIGHT = 256;   // registrations under way at once
constexpr std::size_t VOLUME = 128u << 20;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) out.push_back(part);
    return out;
}

// Idle agents on one event loop: each registers, reads until its
// registration ends, pauses, and registers again.
class IdleAgents {
public:
    IdleAgents(asio::io_context& io, std::vector<std::uint16_t> ports) : io_(io), ports_(std::move(ports)) {}

    void add(const std::string& id) {
        agents_.push_back(std::make_unique<Agent>(io_, id, ports_[agents_.size() % ports_.size()]));
        queue_.push_back(agents_.back().get());
        next();
    }
    std::size_t registered() const { return registered_; }
    int registrations(std::size_t i) const { return agents_[i]->registrations; }
    bool is_registered(std::size_t i) const { return agents_[i]->up; }
    const std::string& id(std::size_t i) const { return agents_[i]->id; }
    std::size_t size() const { return agents_.size(); }

private:
    struct Agent {
        Agent(asio::io_context& io, std::string id_, std::uint16_t port_) : id(std::move(id_)), port(port_), pause(io) {}
        std::string id;
        std::uint16_t port;
        std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
        beast::flat_buffer buffer;
        asio::steady_timer pause;
        std::atomic<int> registrations{0};
        std::atomic<bool> up{false};
    };

    void next() {
        while (in_flight_ < IN_FLIGHT && !queue_.empty()) {
            Agent* a = queue_.front();
            queue_.pop_front();
            ++in_flight_;
            connect(*a);
        }
    }

    void done_trying() {
        --in_flight_;
        next();
    }

    void connect(Agent& a) {
        a.ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
        a.buffer.clear();
        auto& tcp = beast::get_lowest_layer(*a.ws);
        tcp.expires_after(std::chrono::seconds(15));
        tcp.async_connect({asio::ip::make_address("127.0.0.1"), a.port}, [this, &a](error_code ec) {
            if (ec) return failed(a);
            a.ws->async_handshake("127.0.0.1", "/agent?id=" + a.id + "&key=&lan=", [this, &a](error_code ec) {
                if (ec) return failed(a);
                a.ws->async_read(a.buffer, [this, &a](error_code ec, std::size_t) {
                    const auto reply = json::parse(beast::buffers_to_string(a.buffer.data()), nullptr, false);
                    if (ec || !reply.is_object() || !reply.value("ok", false)) return failed(a);
                    a.buffer.consume(a.buffer.size());
                    beast::get_lowest_layer(*a.ws).expires_never();
                    ++a.registrations;
                    a.up = true;
                    ++registered_;
                    done_trying();
                    listen(a);
                });
            });
        });
    }

    void listen(Agent& a) {
        a.ws->async_read(a.buffer, [this, &a](error_code ec, std::size_t) {
            a.buffer.consume(a.buffer.size());
            if (!ec) return listen(a);
            a.up = false;
            --registered_;
            retry_later(a);
        });
    }

    void failed(Agent& a) {
        done_trying();
        retry_later(a);
    }

    void retry_later(Agent& a) {
        a.pause.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(AGENT_PAUSE)));
        a.pause.async_wait([this, &a](error_code) {
            queue_.push_back(&a);
            next();
        });
    }

    asio::io_context& io_;
    std::vector<std::uint16_t> ports_;
    std::vector<std::unique_ptr<Agent>> agents_;
    std::deque<Agent*> queue_;
    std::size_t in_flight_ = 0;
    std::atomic<std::size_t> registered_{0};
};


// MB/s one way and the median 1-byte round trip of one raw path.
std::pair<double, bench::Percentiles> measure(Path path) {
    std::thread sink([&] {
        std::vector<std::uint8_t> buf(65536);
        std::size_t got = 0;
        while (got < VOLUME) got += path.agent.recv_some(buf.data(), buf.size());
        path.agent.send_all(buf.data(), 1);
        for (int i = 0; i < 2000; ++i) {
            path.agent.recv_some(buf.data(), 1);
            path.agent.send_all(buf.data(), 1);
        }
    });
    std::vector<std::uint8_t> chunk(65536, 0x5A);
    const auto t0 = Clock::now();
    for (std::size_t sent = 0; sent < VOLUME; sent += chunk.size()) path.viewer.send_all(chunk.data(), chunk.size());
    std::uint8_t b = 0;
    path.viewer.recv_some(&b, 1);
    const double mbps = VOLUME / since(t0) / 1e6;
    std::vector<double> rtt;
    for (int i = 0; i < 2000; ++i) {
        const auto t = Clock::now();
        path.viewer.send_all(&b, 1);
        path.viewer.recv_some(&b, 1);
        rtt.push_back(since(t) * 1000);
    }
    sink.join();
    return {mbps, bench::percentiles_of(rtt)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: relay_ring_bench RING_FILE BALANCER_PORTS INSTANCE_PIDS BALANCER_PIDS [IDLE_AGENTS]\n";
        return 2;
    }
    auto parsed = relay::read_ring_file(argv[1]);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << *error << "\n";
        return 2;
    }
    const auto members = std::get<std::vector<relay::RingMember>>(parsed);
    std::vector<std::uint16_t> balancers;
    for (const auto& p : split(argv[2])) balancers.push_back(static_cast<std::uint16_t>(std::stoi(p)));
    std::vector<int> instance_pids, balancer_pids;
    for (const auto& p : split(argv[3])) instance_pids.push_back(std::stoi(p));
    for (const auto& p : split(argv[4])) balancer_pids.push_back(std::stoi(p));
    const std::size_t idle = argc > 5 ? std::stoul(argv[5]) : 15000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    std::set<unsigned> all_up;
    for (const auto& m : members) all_up.insert(m.id);
    const relay::Ring ring(members, all_up);

    // 1. Idle agents through the balancers.
    std::vector<long> before;
    for (const int pid : instance_pids) before.push_back(rss_kib(pid));
    long balancers_before = 0;
    for (const int pid : balancer_pids) balancers_before += rss_kib(pid);
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    IdleAgents agents(io, balancers);
    std::mt19937 random(15000);
    std::map<unsigned, std::size_t> per_instance;
    const auto t0 = Clock::now();
    asio::post(io, [&] {
        std::set<std::string> taken;
        while (taken.size() < idle) {
            const std::string id = std::to_string(100000000 + random() % 900000000);
            if (!taken.insert(id).second) continue;
            ++per_instance[*ring.owner(id)];
            agents.add(id);
        }
    });
    std::thread loop([&] { io.run(); });
    while (agents.registered() < idle && since(t0) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double took = since(t0);
    std::printf("%zu idle agents registered through %zu HAProxy processes in %.2f s: %.0f registrations/s\n",
                agents.registered(), balancers.size(), took, agents.registered() / took);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (std::size_t i = 0; i < members.size(); ++i) {
        const long now = rss_kib(instance_pids[i]);
        const std::size_t n = per_instance[members[i].id];
        std::printf("  %s: %zu agents (%.1f %%), RSS %ld -> %ld KiB, %.1f KiB per agent\n", members[i].name.c_str(), n,
                    100.0 * n / idle, before[i], now, n ? double(now - before[i]) / n : 0.0);
    }
    long balancers_now = 0;
    for (const int pid : balancer_pids) balancers_now += rss_kib(pid);
    std::printf("  HAProxy: RSS %ld -> %ld KiB, %.1f KiB per agent\n", balancers_before, balancers_now,
                double(balancers_now - balancers_before) / idle);

    // 2. One pair through HAProxy next to one instance directly.
    const std::string through = "ws://127.0.0.1:" + std::to_string(balancers[0]);
    const std::string direct = "ws://127.0.0.1:" + std::to_string(members[0].port);
    std::shared_ptr<WebSocket> c1, c2;
    const std::string direct_id = [&] {
        for (int i = 0;; ++i)
            if (ring.owner(std::to_string(900000000 + i)) == members[0].id) return std::to_string(900000000 + i);
    }();
    const auto [direct_mbps, direct_rtt] = measure(through_ws(direct, direct_id, c1));
    const auto [haproxy_mbps, haproxy_rtt] = measure(through_ws(through, "900100001", c2));
    std::printf("one pair, one instance directly: %.0f MB/s, 1-byte round trip median %.3f ms (p90 %.3f)\n",
                direct_mbps, direct_rtt.median, direct_rtt.p90);
    std::printf("one pair through HAProxy:        %.0f MB/s, 1-byte round trip median %.3f ms (p90 %.3f): "
                "HAProxy adds %.3f ms\n",
                haproxy_mbps, haproxy_rtt.median, haproxy_rtt.p90, haproxy_rtt.median - direct_rtt.median);

    // 3. 200 pairs moving data at once, through HAProxy and on one instance directly.
    const auto pairs_moving = [&](const char* label, const std::string& base, const std::vector<std::string>& ids) {
        std::vector<Path> pairs;
        std::vector<std::shared_ptr<WebSocket>> controls(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) pairs.push_back(through_ws(base, ids[i], controls[i]));
        std::atomic<std::uint64_t> moved{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> movers;
        const auto t = Clock::now();
        for (std::size_t k = 0; k < 8; ++k) {
            movers.emplace_back([&, k] {
                std::vector<std::uint8_t> buf(16384, 0x5A);
                // Every pair of this thread gets 16 KiB under way, then each is read.
                while (!stop) {
                    for (std::size_t i = k; i < pairs.size(); i += 8) pairs[i].viewer.send_all(buf.data(), buf.size());
                    for (std::size_t i = k; i < pairs.size(); i += 8) {
                        std::size_t got = 0;
                        while (got < buf.size()) got += pairs[i].agent.recv_some(buf.data(), buf.size() - got);
                        moved += buf.size();
                    }
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        stop = true;
        for (auto& m : movers) m.join();
        std::printf("200 pairs %s (8 threads, 16 KiB to each of theirs, then read): %.0f MB/s in all\n", label,
                    moved / since(t) / 1e6);
    };
    std::vector<std::string> spread_ids, first_ids;
    for (int i = 0; spread_ids.size() < 200; ++i) spread_ids.push_back(std::to_string(910000000 + i));
    for (int i = 0; first_ids.size() < 200; ++i)
        if (ring.owner(std::to_string(920000000 + i)) == members[0].id) first_ids.push_back(std::to_string(920000000 + i));
    pairs_moving("through HAProxy", through, spread_ids);
    pairs_moving("on one instance directly", direct, first_ids);

    // 4. The first instance killed.
    std::vector<std::size_t> victims;
    for (std::size_t i = 0; i < agents.size(); ++i)
        if (ring.owner(agents.id(i)) == members[0].id) victims.push_back(i);
    std::vector<int> before_kill;
    for (const auto i : victims) before_kill.push_back(agents.registrations(i));
    const auto killed = Clock::now();
    ::kill(instance_pids[0], SIGKILL);
    double all_back = -1;
    while (since(killed) < 120) {
        std::size_t back = 0;
        for (std::size_t k = 0; k < victims.size(); ++k)
            if (agents.is_registered(victims[k]) && agents.registrations(victims[k]) > before_kill[k]) ++back;
        if (back == victims.size()) {
            all_back = since(killed);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%s killed: all %zu of its agents registered again after %.1f s (%zu registered in all)\n",
                members[0].name.c_str(), victims.size(), all_back, agents.registered());
    work.reset();
    io.stop();
    loop.join();
    return 0;
}
