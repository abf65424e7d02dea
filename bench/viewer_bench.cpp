// The viewer's receive path for a 1920 × 1080 desktop-like picture: JPEG
// decode, pasting a rectangle, the display conversion with bilinear scaling
// to 1600 × 900 and with the Lanczos pass, and a whole picture's trip from
// the agent's send to the viewer's acknowledgement over loopback TLS.
//
//   viewer_bench [benchmark flags]          run the benchmarks
//   viewer_bench --save-jpeg FILE Q SUB     write the test picture's JPEG and exit
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string_view>

#include "desktop_picture.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/picture_messages.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"
#include "orvane/viewer/display.h"
#include "orvane/viewer/session_core.h"

namespace {

using namespace orvane;

const RgbPicture& full() {
    static const RgbPicture picture = [] {
        RgbPicture out;
        agent::bgra_to_rgb(bench::desktop_picture(), out);
        return out;
    }();
    return picture;
}

// The stream's whole picture at the "High" preset (q90, 4:4:4) or at 4:2:0.
const Bytes& frame_jpeg(int sub) {
    static const Bytes q90_444 = agent::_jpeg(full(), 90, agent::SUB_444);
    static const Bytes q75_420 = agent::_jpeg(full(), 75, agent::SUB_420);
    return sub == agent::SUB_444 ? q90_444 : q75_420;
}

void BM_DecodeFrame(benchmark::State& state) {
    PictureDecoder decoder;
    RgbPicture out;
    const Bytes& jpeg = frame_jpeg(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        decoder.decode_frame(jpeg, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.counters["Mpix/s"] = benchmark::Counter(1920.0 * 1080 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["KB"] = static_cast<double>(jpeg.size()) / 1024;
}
BENCHMARK(BM_DecodeFrame)->Arg(agent::SUB_444)->Arg(agent::SUB_420)->Unit(benchmark::kMillisecond);

void BM_DecodeAndPasteRect(benchmark::State& state) {
    RgbPicture area = agent::crop(full(), {600, 300, 1000, 600});
    const Bytes jpeg = agent::_jpeg(area, 90, agent::SUB_444);
    const Bytes payload = make_rect_payload({600, 300, 1920, 1080}, jpeg.data(), jpeg.size());
    PictureDecoder decoder;
    RgbPicture picture = full();
    for (auto _ : state) {
        const DecodedRect rect = decoder.decode_rect(payload);
        benchmark::DoNotOptimize(paste_rect(picture, rect));
    }
}
BENCHMARK(BM_DecodeAndPasteRect)->Unit(benchmark::kMicrosecond);

void BM_DisplayConversion(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto filter = state.range(2) ? viewer::Filter::lanczos : viewer::Filter::bilinear;
    viewer::Resampler resampler;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    for (auto _ : state) {
        resampler.to_display(full(), w, h, filter, out.data(), w * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DisplayConversion)
    ->Args({1600, 900, 0})   // bilinear while the picture changes
    ->Args({1600, 900, 1})   // Lanczos once it is still
    ->Args({1920, 1080, 0})  // shown at its own size: conversion only
    ->Unit(benchmark::kMillisecond);

// From the agent's send of a whole picture to the viewer's acknowledgement:
// transfer over loopback TLS, decode, apply, queue the ack, send it.
void BM_FrameToAck(benchmark::State& state) {
    static const auto identity = [] {
        const auto dir = std::filesystem::temp_directory_path() / "orvane-viewer-bench";
        std::filesystem::create_directories(dir);
        return ensure_cert(dir / "cert.pem", dir / "key.pem");
    }();
    const TlsContext server_ctx = server_context(identity.first, identity.second);
    Listener listener = Listener::bind("127.0.0.1", 0);
    Socket raw = Socket::connect_tcp("127.0.0.1", listener.port(), 5);
    Socket accepted = listener.accept();
    std::unique_ptr<TlsConnection> agent_end;
    std::thread accept_tls([&] { agent_end = TlsConnection::accept(server_ctx, std::move(accepted), 10); });
    ClientConnection client;
    client.conn = TlsConnection::connect(client_context(), std::move(raw), "", 10);
    accept_tls.join();
    client.info.w = 1920;
    client.info.h = 1080;
    auto core = std::make_shared<viewer::SessionCore>(std::move(client), nullptr,
                                                      std::filesystem::temp_directory_path());
    core->start();

    const Bytes& jpeg = frame_jpeg(agent::SUB_444);
    for (auto _ : state) {
        send_msg(*agent_end, MSG_FRAME, jpeg);
        for (;;) {  // the ack; nothing else is sent in this session
            const Message m = recv_msg(*agent_end);
            if (m.type == MSG_INPUT) break;
        }
    }
    core->close();
}
BENCHMARK(BM_FrameToAck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--save-jpeg") {
        const Bytes jpeg = agent::_jpeg(full(), std::atoi(argv[3]), std::atoi(argv[4]) == 420 ? agent::SUB_420 : agent::SUB_444);
        std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                       static_cast<std::streamsize>(jpeg.size()));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
