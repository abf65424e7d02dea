// What serving a session through a helper costs: the real run_via_helper
// between a viewer's connection and a helper played by a thread here.
//   helper_bench
// 1. 1-byte round trips (viewer → helper → viewer) through the helper's two
//    copying threads, next to the same round trip on a direct connection:
//    the median added is what an input event and a picture's acknowledgement
//    pay for the helper;
// 2. MB/s one way through the copying threads.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "orvane/agent/files.h"
#include "orvane/agent/helper.h"
#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/platform/platform.h"
#include "percentiles.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUND_TRIPS = 20000;
constexpr std::size_t VOLUME = 2048u << 20;

struct NoProcess : platform::Process {
    long pid() const override { return 0; }
    bool alive() override { return false; }
    void end() override {}
};

// After proving itself and sending its session info, the helper does `work`
// on the loopback connection.
template <typename Work>
void install_helper(Work work) {
    platform::Platform p;
    p.launch_helper = [work](platform::SessionId, std::uint16_t port, const std::string& token) {
        std::thread([work, port, token] {
            Socket s = Socket::connect_tcp("127.0.0.1", port, 5);
            agent::_prove_to_parent(s, token);
            send_json(s, MSG_INFO, {{"ok", true}});
            work(s);
        }).detach();
        return std::make_unique<NoProcess>();
    };
    platform::install(std::move(p));
}

void echo(Stream& s) {
    std::uint8_t b;
    while (s.recv_some(&b, 1) == 1) s.send_all(&b, 1);
}

void sink(Stream& s) {
    std::vector<std::uint8_t> buf(agent::PIPE_CHUNK);
    std::size_t got = 0;
    while (got < VOLUME) {
        const std::size_t n = s.recv_some(buf.data(), buf.size());
        if (n == 0) return;
        got += n;
    }
    s.send_all(buf.data(), 1);
}

// The viewer's end of a connection served through a helper.
Socket through_helper(std::thread& server) {
    auto [viewer, agent_end] = Socket::pair();
    auto conn = std::make_shared<Socket>(std::move(agent_end));
    server = std::thread([conn] { agent::run_via_helper(platform::current(), conn, 2, "ticket", {}); });
    recv_msg(viewer);  // the session info
    return std::move(viewer);
}

double median_round_trip_ms(Stream& viewer) {
    std::vector<double> rtt;
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(i);
        const auto t = Clock::now();
        viewer.send_all(&b, 1);
        viewer.recv_some(&b, 1);
        rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    return bench::percentiles_of(rtt).median;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "orvane-helper-bench";
    std::filesystem::create_directories(dir);
    agent::set_base_dir(dir);

    auto [direct_viewer, direct_helper] = Socket::pair();
    std::thread direct_echo([&] { echo(direct_helper); });
    const double direct = median_round_trip_ms(direct_viewer);
    direct_viewer.close();
    direct_echo.join();

    install_helper(echo);
    std::thread server;
    Socket viewer = through_helper(server);
    const double helped = median_round_trip_ms(viewer);
    viewer.close();
    server.join();
    std::printf("1-byte round trip median: direct %.4f ms, through the helper %.4f ms (+%.4f ms)\n", direct, helped,
                helped - direct);

    install_helper(sink);
    Socket sender = through_helper(server);
    std::vector<std::uint8_t> chunk(agent::PIPE_CHUNK, 0x5A);
    const auto t0 = Clock::now();
    for (std::size_t sent = 0; sent < VOLUME; sent += chunk.size()) sender.send_all(chunk.data(), chunk.size());
    std::uint8_t done;
    sender.recv_some(&done, 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    sender.close();
    server.join();
    std::printf("through the copying threads: %.0f MB/s\n", VOLUME / seconds / 1e6);
    std::filesystem::remove_all(dir);
    return 0;
}
