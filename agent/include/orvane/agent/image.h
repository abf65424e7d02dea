// 24-bit RGB pictures and the operations the picture stream needs: BGRA
// conversion, box downscale, change detection, cropping, and the Lanczos
// resize plus unsharp mask used for high-quality refinements.
//
// The scaler objects keep their tables and scratch lines between calls so
// that the per-frame path allocates nothing once sizes are stable. None of
// the objects is shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/picture.h"
#include "orvane/platform/screen.h"

namespace orvane::agent {

using orvane::RgbPicture;

// (left, top, right, bottom) with right and bottom exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    long long area() const { return static_cast<long long>(width()) * height(); }
    bool operator==(const Rect&) const = default;
};

// The smallest rectangle holding both.
Rect unite(const Rect& a, const Rect& b);

// A read-only window into a picture; rows are `stride` bytes apart.
struct RgbView {
    const std::uint8_t* data = nullptr;
    int width = 0, height = 0;
    std::size_t stride = 0;
};
RgbView view(const RgbPicture& picture);
RgbView view(const RgbPicture& picture, const Rect& area);  // area must lie inside

// Drops the fourth byte and reorders B, G, R to R, G, B, honouring the
// picture's row stride. Throws ValueError when the pixel buffer is shorter
// than its rows need.
void bgra_to_rgb(const platform::BgraPicture& in, RgbPicture& out);

// trunc(size × scale), at least 1 pixel; the size itself for scale >= 1.
int scaled_length(int length, double scale);

// Bounding box of the pixels where a and b differ in any channel; nullopt
// when they are identical. Both must have the same size.
std::optional<Rect> diff_bbox(const RgbPicture& a, const RgbPicture& b);
// The same for captures, comparing all four bytes of each pixel as a
// capture's own change test does.
std::optional<Rect> diff_bbox(const platform::BgraPicture& a, const platform::BgraPicture& b);
// The bounding box of the pixels in `area` where `a` and `b` differ.
std::optional<Rect> diff_box(const platform::BgraPicture& a, const platform::BgraPicture& b, const Rect& area);

// `area` of a capture as RGB (area must lie inside). Throws ValueError for
// an area outside the picture or a buffer shorter than its rows need.
void bgra_area_to_rgb(const platform::BgraPicture& in, const Rect& area, RgbPicture& out);
// The same into the same place of `out`, a picture of the capture's size.
void bgra_area_into_rgb(const platform::BgraPicture& in, const Rect& area, RgbPicture& out);

RgbPicture crop(const RgbPicture& picture, const Rect& area);

// Copies `area` of `from` to the same place in `to` (same size pictures).
void copy_rect(const RgbPicture& from, RgbPicture& to, const Rect& area);

// Area-averaging downscale: each output pixel is the mean of the source
// area it covers, partial source pixels weighted by their covered fraction.
class BoxScaler {
public:
    void scale(const RgbPicture& in, int width, int height, RgbPicture& out);

private:
    struct Tap {
        int first = 0, count = 0;  // source index range
        int weights = 0;           // offset into weights_
    };
    static void build(int src, int dst, std::vector<Tap>& taps, std::vector<std::uint16_t>& weights);

    int src_w_ = -1, src_h_ = -1, dst_w_ = -1, dst_h_ = -1;
    std::vector<Tap> xtaps_, ytaps_;
    std::vector<std::uint16_t> xweights_, yweights_;
    std::vector<std::uint16_t> line_;  // one vertically weighted source row
};

// Separable Lanczos-3 resize (kernel widened by the reduction factor when
// shrinking, so it also filters out detail the smaller size cannot hold).
class LanczosScaler {
public:
    void scale(const RgbPicture& in, int width, int height, RgbPicture& out);

private:
    struct Taps {
        std::vector<int> first;       // first source index per output index
        int count = 0;                // taps per output index
        std::vector<float> weights;   // count per output index, summing to 1
    };
    static Taps build(int src, int dst);

    int src_w_ = -1, src_h_ = -1, dst_w_ = -1, dst_h_ = -1;
    Taps x_, y_;
    std::vector<float> mid_;  // horizontally resized rows, dst width × src height
};

// Unsharp mask, radius 1, amount 60 %, threshold 2, per channel:
// p + 0.6 × (p − blur(p)) clipped to 0..255 where |p − blur(p)| > 2, else p.
// The blur is a Gaussian of standard deviation 1 (7 taps).
void unsharp_mask(const RgbPicture& in, RgbPicture& out);

}  // namespace orvane::agent
