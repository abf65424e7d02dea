// The relay's cost, measured against a running orvane-relay (--open):
//   relay_bench RELAY_PID TCP_PORT WEB_PORT [IDLE_AGENTS]
// 1. one joined pair through the TCP relay and through the WebSocket relay
//    (bridged, as agent and viewer do it) next to a direct loopback
//    connection, each carrying TLS: MB/s one way, and the median time of a
//    1-byte round trip;
// 2. IDLE_AGENTS (default 5000) registered agents on each relay: the relay's
//    memory per idle agent, and the time a registration and a join take
//    while they are all there.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "orvane/common.h"
#include "orvane/net.h"
#include "orvane/relay_client.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"
#include "orvane/wsrelay.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t CHUNK = 65536;
constexpr std::size_t VOLUME = 256u << 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long rss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Both ends of a joined path, raw (TLS goes on top).
struct Path {
    Socket viewer, agent;
};

Path direct() {
    Listener l = Listener::bind("127.0.0.1", 0);
    Socket v = Socket::connect_tcp("127.0.0.1", l.port(), 5);
    return {std::move(v), l.accept()};
}

Path through_tcp(std::uint16_t port, const std::string& id) {
    Socket control = Socket::connect_tcp("127.0.0.1", port, 5);
    send_json(control, MSG_RELAY, {{"role", "agent"}, {"id", id}, {"key", ""}});
    recv_json(control);
    Socket viewer = Socket::connect_tcp("127.0.0.1", port, 5);
    send_json(viewer, MSG_RELAY, {{"role", "viewer"}, {"id", id}, {"key", ""}});
    const std::string token = recv_json(control).second["token"];
    Socket data = Socket::connect_tcp("127.0.0.1", port, 5);
    send_json(data, MSG_RELAY, {{"role", "agent_data"}, {"token", token}, {"key", ""}});
    recv_json(viewer);
    return {std::move(viewer), std::move(data)};
}

Path through_ws(const std::string& base, const std::string& id, std::shared_ptr<WebSocket>& control) {
    control = std::make_shared<WebSocket>(url_for(base, "agent", {{"id", id}, {"key", ""}, {"lan", ""}}));
    control->recv_json();
    Socket agent_side;
    std::thread agent([&] {
        const json connect = control->recv_json();
        agent_side = bridge(std::make_shared<WebSocket>(
            url_for(base, "data", {{"id", id}, {"token", connect["token"].get<std::string>()}, {"key", ""}})));
    });
    Socket viewer = viewer_connect(base, "", id);
    agent.join();
    return {std::move(viewer), std::move(agent_side)};
}

void measure(const char* label, Path path) {
    const auto& ctx_server = [] {
        static const auto files = ensure_cert(std::filesystem::temp_directory_path() / "orvane-bench-cert.pem",
                                              std::filesystem::temp_directory_path() / "orvane-bench-key.pem");
        static const TlsContext ctx = server_context(files.first, files.second);
        return ctx;
    }();
    std::unique_ptr<TlsConnection> server;
    std::thread accept([&] { server = TlsConnection::accept(ctx_server, std::move(path.agent), 10); });
    auto client = TlsConnection::connect(client_context(), std::move(path.viewer), "", 10);
    accept.join();

    // Throughput one way.
    std::thread sink([&] {
        std::vector<std::uint8_t> buf(CHUNK);
        std::size_t got = 0;
        while (got < VOLUME) got += server->recv_some(buf.data(), buf.size());
        server->send_all(buf.data(), 1);
    });
    std::vector<std::uint8_t> chunk(CHUNK, 0x5A);
    const auto t0 = Clock::now();
    for (std::size_t sent = 0; sent < VOLUME; sent += CHUNK) client->send_all(chunk.data(), chunk.size());
    std::uint8_t done;
    client->recv_some(&done, 1);
    const double seconds = ms_since(t0) / 1000;
    sink.join();

    // 1-byte round trips.
    std::thread echo([&] {
        std::uint8_t b;
        for (int i = 0; i < 2000; ++i) {
            server->recv_some(&b, 1);
            server->send_all(&b, 1);
        }
    });
    std::vector<double> rtt;
    for (int i = 0; i < 2000; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(i);
        const auto t = Clock::now();
        client->send_all(&b, 1);
        client->recv_some(&b, 1);
        rtt.push_back(ms_since(t));
    }
    echo.join();
    std::sort(rtt.begin(), rtt.end());
    std::printf("%-22s %7.0f MB/s   1-byte round trip median %.3f ms, p90 %.3f ms\n", label,
                VOLUME / seconds / 1e6, rtt[rtt.size() / 2], rtt[rtt.size() * 9 / 10]);
    client->close();
    server->close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: relay_bench RELAY_PID TCP_PORT WEB_PORT [IDLE_AGENTS]\n";
        return 2;
    }
    const int pid = std::atoi(argv[1]);
    const auto tcp_port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::string base = "ws://127.0.0.1:" + std::string(argv[3]);
    const int idle = argc > 4 ? std::atoi(argv[4]) : 5000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    measure("direct loopback", direct());
    measure("TCP relay", through_tcp(tcp_port, "100000001"));
    std::shared_ptr<WebSocket> control;
    measure("WebSocket relay (ws)", through_ws(base, "100000002", control));

    // Idle registrations.
    const long before = rss_kib(pid);
    std::vector<Socket> tcp_agents;
    for (int i = 0; i < idle; ++i) {
        tcp_agents.push_back(Socket::connect_tcp("127.0.0.1", tcp_port, 5));
        send_json(tcp_agents.back(), MSG_RELAY, {{"role", "agent"}, {"id", std::to_string(200000000 + i)}, {"key", ""}});
    }
    for (auto& a : tcp_agents) recv_json(a);
    const long with_tcp = rss_kib(pid);
    std::vector<std::shared_ptr<WebSocket>> ws_agents;
    for (int i = 0; i < idle; ++i) {
        ws_agents.push_back(std::make_shared<WebSocket>(
            url_for(base, "agent", {{"id", std::to_string(300000000 + i)}, {"key", ""}, {"lan", ""}})));
        ws_agents.back()->recv_json();
    }
    const long with_ws = rss_kib(pid);
    std::printf("idle agents: %d on the TCP relay %.1f KiB each, %d on the WebSocket relay %.1f KiB each (RSS %ld -> %ld -> %ld KiB)\n",
                idle, double(with_tcp - before) / idle, idle, double(with_ws - with_tcp) / idle, before, with_tcp, with_ws);

    // A registration and a join while they are all there.
    auto t = Clock::now();
    Path p = through_tcp(tcp_port, "100000003");
    std::printf("with %d idle agents: TCP registration and join %.1f ms", 2 * idle, ms_since(t));
    t = Clock::now();
    std::shared_ptr<WebSocket> c2;
    Path q = through_ws(base, "100000004", c2);
    std::printf(", WebSocket registration and join %.1f ms\n", ms_since(t));
    return 0;
}
