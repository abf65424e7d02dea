// Per-frame H.264 work of the agent at a given size: BGRA → YUV conversion
// and scaling in one pass, then the encode, on raw BGRA frames read from
// standard input (bench/run_video.sh feeds FFmpeg's testsrc2).
//
//   video_encode_bench WIDTH HEIGHT [QUALITY [SCALE]] < frames.bgra
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "orvane/agent/video_encoder.h"
#include "orvane/agent/video_stream.h"
#include "percentiles.h"

using namespace orvane;
using namespace orvane::agent;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: video_encode_bench WIDTH HEIGHT [QUALITY [SCALE]] < frames.bgra\n";
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int quality = argc > 3 ? std::atoi(argv[3]) : 75;
    const double scale = argc > 4 ? std::atof(argv[4]) : 1.0;
    platform::BgraPicture frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};

    auto encoder = _open_encoder(video_encoder_name(), video_length(width, scale), video_length(height, scale),
                                 PIX_YUV420, quality);
    std::vector<double> times;
    long long bytes = 0;
    for (std::int64_t n = 0; std::fread(frame.pixels.data(), frame.pixels.size(), 1, stdin) == 1; ++n) {
        const auto t0 = std::chrono::steady_clock::now();
        encoder->encode(frame, n * 33, n == 0, [&](std::span<const std::uint8_t> packet) { bytes += packet.size(); });
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (times.empty()) return 1;
    double total = 0;
    for (double t : times) total += t;
    const bench::Percentiles p = bench::percentiles_of(times);
    std::printf("%zu frames %dx%d -> %dx%d q%d: mean %.2f ms, median %.2f ms, p90 %.2f ms per frame, %.0f KB per frame\n",
                times.size(), width, height, video_length(width, scale), video_length(height, scale), quality,
                total / times.size(), p.median, p.p90,
                bytes / 1024.0 / times.size());
    return 0;
}
