// The JPEG stream's per-frame work on a 1920 × 1080 desktop-like picture:
// conversion, box downscale, change detection (next to a plain memcpy of the
// picture), whole-picture JPEG encodes, and the once-a-second refinement.
//
//   stream_bench [benchmark flags]      run the benchmarks
//   stream_bench --save-ppm FILE        write the test picture and exit
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string_view>

#include "desktop_picture.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg_stream.h"
#include "orvane/agent/jpeg.h"

namespace {

using namespace orvane;
using namespace orvane::agent;

const platform::BgraPicture& screen() {
    static const platform::BgraPicture picture = bench::desktop_picture();
    return picture;
}

const RgbPicture& full() {
    static const RgbPicture picture = [] {
        RgbPicture out;
        bgra_to_rgb(screen(), out);
        return out;
    }();
    return picture;
}

void pixels_processed(benchmark::State& state, const RgbPicture& picture) {
    state.SetItemsProcessed(state.iterations() * picture.width * picture.height);
}

void BM_BgraToRgb(benchmark::State& state) {
    RgbPicture out;
    for (auto _ : state) {
        bgra_to_rgb(screen(), out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    pixels_processed(state, full());
}
BENCHMARK(BM_BgraToRgb)->Unit(benchmark::kMicrosecond);

void BM_BoxDownscaleHalf(benchmark::State& state) {
    BoxScaler box;
    RgbPicture out;
    for (auto _ : state) {
        box.scale(full(), full().width / 2, full().height / 2, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    pixels_processed(state, full());
}
BENCHMARK(BM_BoxDownscaleHalf)->Unit(benchmark::kMicrosecond);

void BM_DiffIdentical(benchmark::State& state) {
    const RgbPicture copy = full();
    for (auto _ : state) benchmark::DoNotOptimize(diff_bbox(full(), copy));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(full().pixels.size()));
}
BENCHMARK(BM_DiffIdentical)->Unit(benchmark::kMicrosecond);

void BM_DiffOnePixel(benchmark::State& state) {
    RgbPicture changed = full();
    changed.row(changed.height / 2)[changed.stride() / 2] ^= 1;
    for (auto _ : state) benchmark::DoNotOptimize(diff_bbox(full(), changed));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(full().pixels.size()));
}
BENCHMARK(BM_DiffOnePixel)->Unit(benchmark::kMicrosecond);

// The yardstick for the difference: one copy of the RGB picture.
void BM_MemcpyPicture(benchmark::State& state) {
    std::vector<std::uint8_t> copy(full().pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), full().pixels.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(copy.size()));
}
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMicrosecond);

// Args: quality, subsampling (0 = 4:4:4, 2 = 4:2:0).
void BM_JpegWholePicture(benchmark::State& state) {
    JpegEncoder encoder;
    std::size_t size = 0;
    for (auto _ : state) {
        size = encoder.encode(view(full()), static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).size();
        benchmark::DoNotOptimize(size);
    }
    pixels_processed(state, full());
    state.counters["jpeg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_JpegWholePicture)->Args({75, SUB_420})->Args({90, SUB_444})->Unit(benchmark::kMillisecond);

// A whole refinement at half size: the resize, the unsharp mask and the
// JPEG it is sent as (quality 95, 4:4:4).
void BM_RefinementHalf(benchmark::State& state) {
    LanczosScaler lanczos;
    JpegEncoder encoder;
    RgbPicture resized, sharpened;
    std::size_t size = 0;
    for (auto _ : state) {
        lanczos.scale(full(), full().width / 2, full().height / 2, resized);
        unsharp_mask(resized, sharpened);
        size = encoder.encode(view(sharpened), REFINE_QUALITY, SUB_444).size();
        benchmark::DoNotOptimize(size);
    }
    pixels_processed(state, full());
    state.counters["jpeg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RefinementHalf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--save-ppm") {
        orvane::bench::save_ppm(screen(), argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
