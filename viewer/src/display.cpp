#include "orvane/viewer/display.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include "orvane/errors.h"

namespace orvane::viewer {

Layout compute_layout(int canvas_w, int canvas_h, int pic_w, int pic_h, bool fit) {
    Layout l;
    canvas_w = std::max(canvas_w, 1);
    canvas_h = std::max(canvas_h, 1);
    l.ratio = fit ? std::min(static_cast<double>(canvas_w) / pic_w, static_cast<double>(canvas_h) / pic_h) : 1.0;
    l.scale_pct = static_cast<int>(l.ratio * 100);
    l.width = std::max(1, static_cast<int>(pic_w * l.ratio));
    l.height = std::max(1, static_cast<int>(pic_h * l.ratio));
    l.resample = std::abs(l.width - pic_w) > 2;
    l.x = std::max(0, (canvas_w - l.width) / 2);
    l.y = std::max(0, (canvas_h - l.height) / 2);
    l.scroll_w = std::max(canvas_w, l.width);
    l.scroll_h = std::max(canvas_h, l.height);
    return l;
}

struct Resampler::Context {
    SwsContext* sws = nullptr;
    ~Context() { sws_freeContext(sws); }
};

Resampler::Resampler() : ctx_(std::make_unique<Context>()) {}
Resampler::~Resampler() = default;

void Resampler::to_display(const RgbPicture& in, int width, int height, Filter filter, std::uint8_t* dst,
                           int dst_stride) {
    scale(in.pixels.data(), static_cast<int>(in.stride()), AV_PIX_FMT_RGB24, in.width, in.height, width, height,
          filter, dst, dst_stride);
}

// The fourth byte is 255 throughout, so resampling it as alpha keeps it 255.
void Resampler::to_display(const Rgb32Picture& in, int width, int height, Filter filter, std::uint8_t* dst,
                           int dst_stride) {
    scale(in.pixels.data(), static_cast<int>(in.stride()), AV_PIX_FMT_BGRA, in.width, in.height, width, height,
          filter, dst, dst_stride);
}

void Resampler::scale(const std::uint8_t* src, int src_stride, int src_format, int src_w, int src_h, int width,
                      int height, Filter filter, std::uint8_t* dst, int dst_stride) {
    // The same size needs no filter: a plain conversion copies pixels as they are.
    const int flags = width == src_w && height == src_h ? SWS_POINT
                      : filter == Filter::lanczos        ? SWS_LANCZOS
                                                         : SWS_FAST_BILINEAR;
    ctx_->sws = sws_getCachedContext(ctx_->sws, src_w, src_h, static_cast<AVPixelFormat>(src_format), width, height,
                                     AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    if (!ctx_->sws) throw Error("cannot scale the picture");
    const std::uint8_t* in[] = {src};
    const int in_stride[] = {src_stride};
    std::uint8_t* out[] = {dst};
    const int out_stride[] = {dst_stride};
    sws_scale(ctx_->sws, in, in_stride, 0, src_h, out, out_stride);
}

void RedrawPolicy::on_copied(bool changed, double now) {
    if (changed) {
        last_change_ = now;
        hq_done_ = false;
    } else {
        hq_done_ = true;
    }
}

void RedrawPolicy::restart(double now) {
    hq_done_ = false;
    last_change_ = now;
}

std::string stats_text(int draws, std::uint64_t rx_bytes, double seconds, int scale_pct) {
    const long fps = std::lround(draws / seconds);
    const long kbps = std::lround(static_cast<double>(rx_bytes) / seconds / 1024);
    return std::to_string(fps) + " fps | " + std::to_string(kbps) + " KB/s | view " + std::to_string(scale_pct) +
           "%";
}

std::string status_text(const std::string& state, const std::string& stats) { return state + "  |  " + stats; }

}  // namespace orvane::viewer
