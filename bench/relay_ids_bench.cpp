// What 20,000 bound device IDs cost a running orvane-relay with --ids:
//   relay_ids_bench RELAY_PID TCP_PORT WEB_PORT KEY IDS_FILE [IDS]
// Binds IDS (default 20000) new device IDs one after another, each a
// registration on the TCP relay with a proof of one throwaway certificate,
// and reports at the start, every tenth of the way and at the end:
// - a new registration: from sending the signed proof to the relay's
//   acceptance (the relay checks the proof, binds, writes its line);
// - an agent registering again with its bound ID (binds nothing);
// - GET /healthz on the web port, a round trip through the same event loop;
// each the median and 90th percentile of 100 samples; in between, /healthz
// every 2 ms from another client while the IDs are being bound; at the
// end the file's size and the relay's memory and CPU time.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/relay_proof.h"
#include "orvane/relay_wire.h"
#include "orvane/tlsutil.h"
#include "percentiles.h"
#include "proc_stats.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int SAMPLES = 100;
constexpr auto TIME_LIMIT = std::chrono::minutes(10);

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Relay {
    std::uint16_t tcp_port, web_port;
    std::string key;
    const TlsContext& identity;

    // A proved registration of `id`; the milliseconds from sending the
    // proof to the relay's answer. Throws when the relay refuses.
    double register_id(const std::string& id) const {
        Socket s = Socket::connect_tcp("127.0.0.1", tcp_port, 5);
        s.set_recv_timeout(10);
        send_json(s, MSG_RELAY, {{"role", "agent"}, {"id", id}, {"key", key}, {"proof", true}});
        const json challenge = recv_json(s).second;
        const json proof = prove_registration(identity, id, challenge.value("challenge", ""));
        const auto sent = Clock::now();
        send_json(s, MSG_RELAY, proof);
        const json reply = recv_json(s).second;
        const double ms = ms_since(sent);
        if (!reply.value("ok", false)) throw Error("registration of " + id + " refused: " + reply.dump());
        return ms;
    }

    double healthz() const {
        Socket s = Socket::connect_tcp("127.0.0.1", web_port, 5);
        s.set_recv_timeout(10);
        const std::string request = "GET /healthz HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n";
        const auto sent = Clock::now();
        s.send_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
        std::string answer;
        std::uint8_t buffer[512];
        for (std::size_t n; (n = s.recv_some(buffer, sizeof buffer)) > 0;) answer.append(reinterpret_cast<char*>(buffer), n);
        const double ms = ms_since(sent);
        if (answer.find(" 200 ") == std::string::npos) throw Error("/healthz: " + answer.substr(0, 40));
        return ms;
    }
};

std::string id_of(int n) { return std::to_string(100000000 + n); }

void report(const char* what, std::vector<double> ms) {
    const auto p = bench::percentiles_of(std::move(ms));
    std::printf("  %-26s median %7.3f ms   p90 %7.3f ms\n", what, p.median, p.p90);
}

// The three timings with `bound` IDs bound; binds SAMPLES more.
void sample(const Relay& relay, int& bound) {
    std::vector<double> fresh, again, health;
    for (int i = 0; i < SAMPLES; ++i) {
        fresh.push_back(relay.register_id(id_of(bound++)));
        again.push_back(relay.register_id(id_of(i)));
        health.push_back(relay.healthz());
    }
    std::printf("with %d IDs bound:\n", bound - SAMPLES);
    report("new registration", fresh);
    report("registration again", again);
    report("GET /healthz", health);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: relay_ids_bench RELAY_PID TCP_PORT WEB_PORT KEY IDS_FILE [IDS]\n");
        return 2;
    }
    const int pid = std::atoi(argv[1]);
    const std::filesystem::path ids_file = argv[5];
    const int target = argc > 6 ? std::atoi(argv[6]) : 20000;
    const auto dir = std::filesystem::temp_directory_path() / ("relay_ids_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto [cert, key] = ensure_cert(dir / "agent.pem", dir / "agent.key");
    const TlsContext identity = server_context(cert, key);
    const Relay relay{static_cast<std::uint16_t>(std::atoi(argv[2])), static_cast<std::uint16_t>(std::atoi(argv[3])),
                      argv[4], identity};

    const auto start = Clock::now();
    const double cpu_start = bench::process_cpu_seconds(pid);
    int bound = 0;
    sample(relay, bound);
    const int step = std::max(target / 10, SAMPLES);
    while (bound < target && Clock::now() - start < TIME_LIMIT) {
        const int stop = std::min(target, bound + step - SAMPLES);
        // /healthz from another client meanwhile, as a balancer checks it.
        std::atomic<bool> binding{true};
        std::vector<double> health;
        std::thread checker([&] {
            while (binding && health.size() < 100000) {
                health.push_back(relay.healthz());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        while (bound < stop) relay.register_id(id_of(bound++));
        binding = false;
        checker.join();
        if (!health.empty()) report("/healthz while binding", health);
        sample(relay, bound);
    }
    std::printf("%d IDs bound in %.0f s; relay CPU %.1f s, memory %ld KiB; %s: %ju bytes\n", bound,
                ms_since(start) / 1000, bench::process_cpu_seconds(pid) - cpu_start, bench::rss_kib(pid), ids_file.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(ids_file)));
    std::filesystem::remove_all(dir);
    return bound >= target ? 0 : 1;
}
