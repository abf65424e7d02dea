// Framed messages over loopback TLS: the throughput of send_msg/recv_msg
// with full file-data messages (131077-byte payloads), and the cost of
// receiving one 50 MiB message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <atomic>
#include <thread>

#include <unistd.h>

#include "orvane/framing.h"
#include "orvane/tlsutil.h"

namespace {

using namespace orvane;

struct Loopback {
    std::filesystem::path dir;
    std::unique_ptr<TlsConnection> server, client;

    Loopback() {
        dir = std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ensure_cert(dir / "cert.pem", dir / "key.pem");
        const TlsContext sctx = server_context(dir / "cert.pem", dir / "key.pem");
        Listener listener = Listener::bind("127.0.0.1", 0);
        auto accepted = std::async(std::launch::async, [&] {
            return TlsConnection::accept(sctx, listener.accept(), 10);
        });
        client = TlsConnection::connect(client_context(), Socket::connect_tcp("127.0.0.1", listener.port(), 5),
                                        "", 10);
        server = accepted.get();
    }
    ~Loopback() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Sends `count` messages of `size` bytes from a writer thread while the
// benchmark thread receives them.
void BM_FramingOverTls(benchmark::State& state) {
    Loopback link;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const Bytes payload(size, 0x42);
    const int batch = 64;
    for (auto _ : state) {
        std::thread writer([&] {
            for (int i = 0; i < batch; ++i) send_msg(*link.client, MSG_FILE, payload);
        });
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(recv_msg(*link.server));
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * batch * static_cast<std::int64_t>(size + HEADER_SIZE));
}
BENCHMARK(BM_FramingOverTls)->Arg(131077)->UseRealTime()->Unit(benchmark::kMillisecond);

// One message at the receive limit: the payload is read straight into the
// buffer that recv_msg returns.
// Only the receive is timed: the writer runs on for the whole benchmark and
// its start and end stay outside the measured iterations.
void BM_Receive50MiB(benchmark::State& state) {
    Loopback link;
    const Bytes payload(MAX_MSG, 0x17);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        try {
            while (!done) send_msg(*link.client, MSG_FRAME, payload);
        } catch (const std::exception&) {
            // the link closed at the end
        }
    });
    for (auto _ : state) benchmark::DoNotOptimize(recv_msg(*link.server));
    done = true;
    link.server->close();
    link.client->close();
    writer.join();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MAX_MSG));
}
BENCHMARK(BM_Receive50MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
