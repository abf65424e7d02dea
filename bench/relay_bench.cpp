// The relay's cost, measured against a running orvane-relay (--open):
//   relay_bench RELAY_PID TCP_PORT WEB_PORT [IDLE_AGENTS]
// 1. one joined pair through the TCP relay and through the WebSocket relay
//    (bridged, as agent and viewer do it) next to a direct loopback
//    connection, each carrying TLS: MB/s one way, and the median time of a
//    1-byte round trip;
// 2. IDLE_AGENTS (default 5000) registered agents on each relay: the relay's
//    memory per idle agent, and the time a registration and a join take
//    while they are all there;
// 3. 200 joined pairs on each relay moving data at once (raw bytes; the
//    relay never looks inside): memory per pair, total MB/s, and the time a
//    registration and a join take meanwhile.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/relay_client.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"
#include "orvane/wsrelay.h"
#include "percentiles.h"
#include "relay_paths.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;
using bench::Path;
using bench::through_ws;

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

// CPU seconds the process has used so far.
double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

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
    const bench::Percentiles p = bench::percentiles_of(rtt);
    std::printf("%-22s %7.0f MB/s   1-byte round trip median %.3f ms, p90 %.3f ms\n", label,
                VOLUME / seconds / 1e6, p.median, p.p90);
    client->close();
    server->close();
}

// Moves data through every pair from one thread at `rate` bytes a second
// each (a busy remote screen): each viewer end writes what its allowance
// lets it, each agent end reads whatever arrived. Returns the bytes
// delivered.
std::uint64_t pump(std::vector<Path>& pairs, double rate, const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    for (auto& p : pairs) {
        fds.push_back({p.viewer.fd(), POLLOUT, 0});
        fds.push_back({p.agent.fd(), POLLIN, 0});
    }
    std::vector<double> allowance(pairs.size(), 0);
    std::vector<std::uint8_t> buf(CHUNK, 0x5A);
    std::uint64_t delivered = 0;
    auto last = Clock::now();
    while (!stop) {
        ::poll(fds.data(), fds.size(), 10);
        const double elapsed = ms_since(last) / 1000;
        last = Clock::now();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            allowance[i] = std::min<double>(allowance[i] + elapsed * rate, CHUNK);
            // Writes of at least 16 KiB, as a picture would come, not a
            // trickle of tiny ones.
            fds[2 * i].events = allowance[i] >= 16384 ? POLLOUT : 0;
            if ((fds[2 * i].revents & POLLOUT) && allowance[i] >= 16384) {
                const ssize_t n = ::send(fds[2 * i].fd, buf.data(), static_cast<std::size_t>(allowance[i]),
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) allowance[i] -= static_cast<double>(n);
            }
            if (fds[2 * i + 1].revents & POLLIN) {
                const ssize_t n = ::recv(fds[2 * i + 1].fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n > 0) delivered += static_cast<std::uint64_t>(n);
            }
        }
    }
    return delivered;
}

// `count` pairs made by `join`, moving data for a few seconds, with one more
// registration and join timed in the middle of it.
// Returns the pairs, so that memory of the next measurement adds to theirs.
template <typename Join>
std::vector<Path> busy_pairs(const char* label, int pid, int count, double rate, Join join) {
    const long before = rss_kib(pid);
    std::vector<Path> pairs;
    for (int i = 0; i < count; ++i) pairs.push_back(join(i));
    std::atomic<bool> stop{false};
    std::uint64_t delivered = 0;
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds(pid);
    std::thread mover([&] { delivered = pump(pairs, rate, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long during = rss_kib(pid);
    const auto t = Clock::now();
    Path extra = join(count);
    const double join_ms = ms_since(t);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    mover.join();
    const double seconds = ms_since(t0) / 1000;
    std::printf("%d pairs on the %s at %.0f MB/s each: %.1f KiB each (RSS %ld -> %ld KiB), %.0f MB/s in all, "
                "relay CPU %.0f %%; registration and join meanwhile %.1f ms\n",
                count, label, rate / 1e6, double(during - before) / count, before, during,
                delivered / seconds / 1e6, 100 * (cpu_seconds(pid) - cpu0) / seconds, join_ms);
    return pairs;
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

    const auto tcp_pairs = busy_pairs("TCP relay", pid, 200, 1e6,
                                      [&](int i) { return through_tcp(tcp_port, std::to_string(400000000 + i)); });
    std::vector<std::shared_ptr<WebSocket>> ws_controls;
    busy_pairs("WebSocket relay", pid, 200, 1e6, [&](int i) {
        ws_controls.emplace_back();
        return through_ws(base, std::to_string(500000000 + i), ws_controls.back());
    });
    return 0;
}
