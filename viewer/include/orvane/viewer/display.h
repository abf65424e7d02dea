// The display loop's arithmetic and pictures, free of any window: where the
// remote picture sits in the canvas and at what size, when it is redrawn
// and with which filter, and the status line's texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvane/picture.h"

namespace orvane::viewer {

inline constexpr double HQ_DELAY = 0.3;  // seconds of stillness before the Lanczos pass

// Where a picture of pic_w × pic_h goes in a canvas of canvas_w × canvas_h.
struct Layout {
    double ratio = 1;
    int scale_pct = 100;
    int width = 1, height = 1;  // target size
    int x = 0, y = 0;           // top-left corner in the canvas
    bool resample = false;      // false: shown at its own size
    int scroll_w = 1, scroll_h = 1;
};
Layout compute_layout(int canvas_w, int canvas_h, int pic_w, int pic_h, bool fit);

enum class Filter { bilinear, lanczos };

// Resamples pictures to a target size in the display's 32-bit form (B, G,
// R, 255 in memory), from RGB or from that same form; keeps its scaling
// context while sizes and filter stay the same. GUI thread only.
class Resampler {
public:
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    // `dst` holds height rows of `dst_stride` bytes, at least width × 4 each.
    void to_display(const RgbPicture& in, int width, int height, Filter filter, std::uint8_t* dst,
                    int dst_stride);
    void to_display(const Rgb32Picture& in, int width, int height, Filter filter, std::uint8_t* dst,
                    int dst_stride);

private:
    void scale(const std::uint8_t* src, int src_stride, int src_format, int src_w, int src_h, int width, int height,
               Filter filter, std::uint8_t* dst, int dst_stride);

    struct Context;
    std::unique_ptr<Context> ctx_;
};

// When the display loop copies the picture: at once after a change, and
// once more 0.3 s after the last change for the high-quality redraw.
class RedrawPolicy {
public:
    // Decides from whether the picture changed and the time; the caller
    // copies the picture when this returns true.
    bool want_unchanged(double now) const { return !hq_done_ && now - last_change_ > HQ_DELAY; }
    void on_copied(bool changed, double now);
    // The operator changed the view: redraw now and sharpen again later.
    void restart(double now);
    Filter filter(double now) const { return now - last_change_ > HQ_DELAY ? Filter::lanczos : Filter::bilinear; }
    // The sharp redraw is still to come, once `sharpen_after()` has passed.
    bool sharp_pending() const { return !hq_done_; }
    double sharpen_after() const { return last_change_ + HQ_DELAY; }

private:
    double last_change_ = 0;
    bool hq_done_ = true;
};

// "{fps} fps | {kbps} KB/s | view {scale_pct}%"
std::string stats_text(int draws, std::uint64_t rx_bytes, double seconds, int scale_pct);
// "{state}  |  {stats}"
std::string status_text(const std::string& state, const std::string& stats);

}  // namespace orvane::viewer
