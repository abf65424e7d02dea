// The refinement filters: a separable Lanczos-3 resize and an unsharp mask.
// They run at most about once a second, so they favour quality and simple
// float arithmetic over the last bit of speed.
#include "orvane/agent/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "orvane/errors.h"

namespace orvane::agent {

namespace {

constexpr double LOBES = 3.0;

double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= LOBES) return 0.0;
    const double px = std::numbers::pi * x;
    return LOBES * std::sin(px) * std::sin(px / LOBES) / (px * px);
}

std::uint8_t clamp_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

LanczosScaler::Taps LanczosScaler::build(int src, int dst) {
    // Shrinking widens the kernel by the reduction factor (a low-pass filter
    // at the new sampling rate); enlarging keeps it at 3 lobes.
    const double ratio = static_cast<double>(src) / dst;
    const double widen = std::max(1.0, ratio);
    Taps taps;
    taps.count = std::min(src, static_cast<int>(std::ceil(LOBES * widen)) * 2 + 1);
    taps.first.resize(static_cast<std::size_t>(dst));
    taps.weights.assign(static_cast<std::size_t>(dst) * static_cast<std::size_t>(taps.count), 0.0f);
    std::vector<double> w(static_cast<std::size_t>(taps.count));
    for (int i = 0; i < dst; ++i) {
        const double center = (i + 0.5) * ratio - 0.5;
        const int lo = static_cast<int>(std::floor(center - LOBES * widen)) + 1;
        const int hi = static_cast<int>(std::floor(center + LOBES * widen));
        // A window of `count` source pixels holding every clamped tap.
        const int first = std::min(std::max(lo, 0), src - taps.count);
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double k = lanczos((j - center) / widen);
            w[static_cast<std::size_t>(std::clamp(j, 0, src - 1) - first)] += k;  // edges repeat
            sum += k;
        }
        taps.first[static_cast<std::size_t>(i)] = first;
        for (int t = 0; t < taps.count; ++t) {
            taps.weights[static_cast<std::size_t>(i) * taps.count + t] = static_cast<float>(w[t] / sum);
        }
    }
    return taps;
}

void LanczosScaler::scale(const RgbPicture& in, int width, int height, RgbPicture& out) {
    if (width <= 0 || height <= 0 || in.width <= 0 || in.height <= 0) {
        throw ValueError("lanczos resize: bad size");
    }
    if (in.width != src_w_ || width != dst_w_) x_ = build(in.width, width);
    if (in.height != src_h_ || height != dst_h_) y_ = build(in.height, height);
    src_w_ = in.width, src_h_ = in.height, dst_w_ = width, dst_h_ = height;

    // Horizontal pass into float rows of the new width.
    const std::size_t mid_stride = static_cast<std::size_t>(width) * 3;
    mid_.resize(mid_stride * static_cast<std::size_t>(in.height));
    for (int y = 0; y < in.height; ++y) {
        const std::uint8_t* src = in.row(y);
        float* dst = mid_.data() + static_cast<std::size_t>(y) * mid_stride;
        for (int x = 0; x < width; ++x) {
            const float* w = x_.weights.data() + static_cast<std::size_t>(x) * x_.count;
            const std::uint8_t* s = src + static_cast<std::size_t>(x_.first[static_cast<std::size_t>(x)]) * 3;
            float r = 0, g = 0, b = 0;
            for (int t = 0; t < x_.count; ++t, s += 3) {
                r += w[t] * s[0];
                g += w[t] * s[1];
                b += w[t] * s[2];
            }
            dst[0] = r, dst[1] = g, dst[2] = b;
            dst += 3;
        }
    }

    // Vertical pass, a whole row at a time so the inner loop vectorises.
    out.resize(width, height);
    std::vector<float> acc(mid_stride);
    for (int y = 0; y < height; ++y) {
        const float* w = y_.weights.data() + static_cast<std::size_t>(y) * y_.count;
        const int first = y_.first[static_cast<std::size_t>(y)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int t = 0; t < y_.count; ++t) {
            const float* s = mid_.data() + static_cast<std::size_t>(first + t) * mid_stride;
            const float wt = w[t];
            for (std::size_t k = 0; k < mid_stride; ++k) acc[k] += wt * s[k];
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t k = 0; k < mid_stride; ++k) dst[k] = clamp_byte(acc[k]);
    }
}

void unsharp_mask(const RgbPicture& in, RgbPicture& out) {
    // Gaussian of standard deviation 1 out to 3, in 1/256: the two passes
    // give the blur with 16 fractional bits.
    constexpr std::array<std::uint32_t, 7> kernel = {1, 14, 62, 102, 62, 14, 1};
    constexpr int reach = 3;
    const int w = in.width, h = in.height;
    const std::size_t stride = in.stride();
    out.resize(w, h);
    if (w == 0 || h == 0) return;

    std::vector<std::uint16_t> across(stride * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = in.row(y);
        std::uint16_t* dst = across.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                std::uint32_t sum = 0;
                for (int t = -reach; t <= reach; ++t) {
                    sum += kernel[t + reach] * src[std::clamp(x + t, 0, w - 1) * 3 + c];
                }
                dst[x * 3 + c] = static_cast<std::uint16_t>(sum);
            }
        }
    }

    constexpr std::int32_t one = 1 << 16;
    constexpr std::int32_t threshold = 2 * one;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = in.row(y);
        std::uint8_t* dst = out.row(y);
        std::array<const std::uint16_t*, 7> rows;
        for (int t = -reach; t <= reach; ++t) {
            rows[t + reach] = across.data() + static_cast<std::size_t>(std::clamp(y + t, 0, h - 1)) * stride;
        }
        for (std::size_t k = 0; k < stride; ++k) {
            std::uint32_t blur = 0;
            for (int t = 0; t < 7; ++t) blur += kernel[t] * rows[t][k];
            const std::int32_t p = src[k];
            const std::int32_t diff = p * one - static_cast<std::int32_t>(blur);
            if (std::abs(diff) <= threshold) {
                dst[k] = src[k];
                continue;
            }
            const std::int32_t sharpened = p * one + diff * 3 / 5;  // amount 60 %
            dst[k] = static_cast<std::uint8_t>(std::clamp((sharpened + one / 2) >> 16, 0, 255));
        }
    }
}

}  // namespace orvane::agent
