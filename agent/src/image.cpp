// The per-frame picture operations: conversion, change detection, cropping
// and the box downscale. These run on every captured frame, so each keeps
// to one pass over memory and allocates nothing once sizes are stable.
#include "orvane/agent/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvane/errors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANE_HAVE_SSSE3_PATH 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::agent {

Rect unite(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

RgbView view(const RgbPicture& picture) {
    return {picture.pixels.data(), picture.width, picture.height, picture.stride()};
}

RgbView view(const RgbPicture& picture, const Rect& area) {
    return {picture.row(area.top) + static_cast<std::size_t>(area.left) * 3, area.width(), area.height(),
            picture.stride()};
}

// ---- BGRA → RGB --------------------------------------------------------------

namespace {

void bgra_to_rgb_scalar(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

#ifdef ORVANE_HAVE_SSSE3_PATH
// 16 pixels per step: four shuffles pick R, G, B of four pixels each into
// the low 12 bytes, then shifts pack them into three 16-byte stores.
__attribute__((target("ssse3"))) void bgra_to_rgb_ssse3(const std::uint8_t* in, std::uint8_t* out,
                                                         std::size_t count) {
    const __m128i pick = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16, in += 64, out += 48) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), pick);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), pick);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)), pick);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48)), pick);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                         _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    bgra_to_rgb_scalar(in, out, count - i);
}
#endif

using RowConversion = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

RowConversion row_conversion() {
#ifdef ORVANE_HAVE_SSSE3_PATH
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 ? bgra_to_rgb_ssse3 : bgra_to_rgb_scalar;
#else
    return bgra_to_rgb_scalar;
#endif
}

}  // namespace

void bgra_to_rgb(const platform::BgraPicture& in, RgbPicture& out) {
    if (!in.complete()) throw ValueError("captured picture is smaller than its size");
    out.resize(in.width, in.height);
    // Packed rows convert as one long row.
    const bool packed = in.row_stride() == in.row_bytes();
    const int rows = packed ? std::min(in.height, 1) : in.height;
    const std::size_t count = static_cast<std::size_t>(in.width) * static_cast<std::size_t>(packed ? in.height : 1);
    const RowConversion convert = row_conversion();
    for (int y = 0; y < rows; ++y) convert(in.row(y), out.row(y), count);
}

void bgra_area_to_rgb(const platform::BgraPicture& in, const Rect& area, RgbPicture& out) {
    if (!in.complete()) throw ValueError("captured picture is smaller than its size");
    if (area.left < 0 || area.top < 0 || area.right > in.width || area.bottom > in.height || area.width() <= 0 ||
        area.height() <= 0)
        throw ValueError("bgra_area_to_rgb: area outside the picture");
    out.resize(area.width(), area.height());
    const RowConversion convert = row_conversion();
    for (int y = 0; y < area.height(); ++y)
        convert(in.row(area.top + y) + static_cast<std::size_t>(area.left) * 4, out.row(y),
                static_cast<std::size_t>(area.width()));
}

void bgra_area_into_rgb(const platform::BgraPicture& in, const Rect& area, RgbPicture& out) {
    if (!in.complete()) throw ValueError("captured picture is smaller than its size");
    if (out.width != in.width || out.height != in.height) throw ValueError("bgra_area_into_rgb: pictures differ in size");
    if (area.left < 0 || area.top < 0 || area.right > in.width || area.bottom > in.height || area.width() <= 0 ||
        area.height() <= 0)
        throw ValueError("bgra_area_into_rgb: area outside the picture");
    const RowConversion convert = row_conversion();
    for (int y = area.top; y < area.bottom; ++y)
        convert(in.row(y) + static_cast<std::size_t>(area.left) * 4, out.row(y) + static_cast<std::size_t>(area.left) * 3,
                static_cast<std::size_t>(area.width()));
}

int scaled_length(int length, double scale) {
    if (scale >= 1.0) return length;
    return std::max(1, static_cast<int>(std::trunc(length * scale)));
}

// ---- Change detection --------------------------------------------------------

namespace {

// Index of the first byte where p and q differ, or n. Eight bytes a step.
std::size_t first_difference(const std::uint8_t* p, const std::uint8_t* q, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if (x != y) break;
    }
    while (i < n && p[i] == q[i]) ++i;
    return i;
}

// One past the index of the last byte where p and q differ, or 0.
std::size_t last_difference(const std::uint8_t* p, const std::uint8_t* q, std::size_t n) {
    std::size_t j = n;
    for (; j >= 8; j -= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, p + j - 8, 8);
        std::memcpy(&y, q + j - 8, 8);
        if (x != y) break;
    }
    while (j > 0 && p[j - 1] == q[j - 1]) --j;
    return j;
}

}  // namespace

namespace {

// Bounding box of the pixels where two pictures of `height` rows of `bytes`
// bytes each differ, `pixel` bytes a pixel; rows come from row_a / row_b.
template <class RowA, class RowB>
std::optional<Rect> differing_box(int height, std::size_t bytes, std::size_t pixel, RowA row_a, RowB row_b) {
    // Whole rows first: memcmp is the fastest way through identical memory.
    int top = 0;
    while (top < height && std::memcmp(row_a(top), row_b(top), bytes) == 0) ++top;
    if (top == height) return std::nullopt;
    int bottom = height;
    while (std::memcmp(row_a(bottom - 1), row_b(bottom - 1), bytes) == 0) --bottom;

    // Columns, only in differing rows, and only outside the span found so far.
    std::size_t left = bytes, right = 0;  // bytes: first differing, one past last
    for (int y = top; y < bottom && (left > 0 || right < bytes); ++y) {
        const std::uint8_t* p = row_a(y);
        const std::uint8_t* q = row_b(y);
        if (y != top && y != bottom - 1 && std::memcmp(p, q, bytes) == 0) continue;
        left = std::min(left, first_difference(p, q, left));
        if (right < bytes) {
            const std::size_t r = last_difference(p + right, q + right, bytes - right);
            if (r > 0) right += r;
        }
    }
    return Rect{static_cast<int>(left / pixel), top, static_cast<int>((right + pixel - 1) / pixel), bottom};
}

}  // namespace

std::optional<Rect> diff_box(const platform::BgraPicture& a, const platform::BgraPicture& b, const Rect& area) {
    int top = -1, bottom = -1, left = area.right, right = area.left;
    for (int y = area.top; y < area.bottom; ++y) {
        const auto* ra = a.row(y) + static_cast<std::size_t>(area.left) * 4;
        const auto* rb = b.row(y) + static_cast<std::size_t>(area.left) * 4;
        const std::size_t bytes = static_cast<std::size_t>(area.width()) * 4;
        if (std::memcmp(ra, rb, bytes) == 0) continue;
        if (top < 0) top = y;
        bottom = y + 1;
        int x = 0;
        while (x < left - area.left && std::memcmp(ra + x * 4, rb + x * 4, 4) == 0) ++x;
        left = std::min(left, area.left + x);
        int r = area.width();
        while (r > right - area.left && std::memcmp(ra + (r - 1) * 4, rb + (r - 1) * 4, 4) == 0) --r;
        right = std::max(right, area.left + r);
    }
    if (top < 0) return std::nullopt;
    return Rect{left, top, right, bottom};
}

std::optional<Rect> diff_bbox(const RgbPicture& a, const RgbPicture& b) {
    if (a.width != b.width || a.height != b.height) throw ValueError("diff_bbox: pictures differ in size");
    return differing_box(
        a.height, a.stride(), 3, [&](int y) { return a.row(y); }, [&](int y) { return b.row(y); });
}

std::optional<Rect> diff_bbox(const platform::BgraPicture& a, const platform::BgraPicture& b) {
    if (a.width != b.width || a.height != b.height) throw ValueError("diff_bbox: pictures differ in size");
    if (!a.complete() || !b.complete()) throw ValueError("diff_bbox: picture smaller than its size");
    if (a.width <= 0 || a.height <= 0) return std::nullopt;
    return differing_box(
        a.height, a.row_bytes(), 4, [&](int y) { return a.row(y); }, [&](int y) { return b.row(y); });
}

RgbPicture crop(const RgbPicture& picture, const Rect& area) {
    RgbPicture out;
    out.resize(area.width(), area.height());
    for (int y = 0; y < area.height(); ++y) {
        std::memcpy(out.row(y), picture.row(area.top + y) + static_cast<std::size_t>(area.left) * 3, out.stride());
    }
    return out;
}

void copy_rect(const RgbPicture& from, RgbPicture& to, const Rect& area) {
    const std::size_t offset = static_cast<std::size_t>(area.left) * 3;
    const std::size_t bytes = static_cast<std::size_t>(area.width()) * 3;
    for (int y = area.top; y < area.bottom; ++y) std::memcpy(to.row(y) + offset, from.row(y) + offset, bytes);
}

// ---- Box downscale -------------------------------------------------------------

namespace {

// Weights of one output pixel sum to exactly 1 << WEIGHT_BITS. With 8 bits
// a vertically weighted row fits 16 bits (255 × 256), which lets the
// vertical pass work on eight values per SSE2 instruction.
constexpr int WEIGHT_BITS = 8;
constexpr std::uint32_t WEIGHT_ONE = 1u << WEIGHT_BITS;

// line = w × src (first tap) or line += w × src.
void weigh_row(std::uint16_t* line, const std::uint8_t* src, std::size_t n, std::uint16_t w, bool first) {
    std::size_t k = 0;
#ifdef __SSE2__
    const __m128i weight = _mm_set1_epi16(static_cast<short>(w));
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), weight);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), weight);
        auto* out = reinterpret_cast<__m128i*>(line + k);
        if (!first) {
            lo = _mm_add_epi16(lo, _mm_loadu_si128(out));
            hi = _mm_add_epi16(hi, _mm_loadu_si128(out + 1));
        }
        _mm_storeu_si128(out, lo);
        _mm_storeu_si128(out + 1, hi);
    }
#endif
    for (; k < n; ++k) line[k] = static_cast<std::uint16_t>((first ? 0 : line[k]) + w * src[k]);
}

}  // namespace

void BoxScaler::build(int src, int dst, std::vector<Tap>& taps, std::vector<std::uint16_t>& weights) {
    // In units of 1/(src·dst) of the source: source pixel j covers
    // [j·dst, (j+1)·dst), output pixel i covers [i·src, (i+1)·src).
    taps.assign(static_cast<std::size_t>(dst), {});
    weights.clear();
    for (int i = 0; i < dst; ++i) {
        const long long start = static_cast<long long>(i) * src, end = start + src;
        Tap& tap = taps[static_cast<std::size_t>(i)];
        tap.first = static_cast<int>(start / dst);
        const int last = static_cast<int>((end - 1) / dst);
        tap.count = last - tap.first + 1;
        tap.weights = static_cast<int>(weights.size());
        std::uint32_t sum = 0;
        for (int j = tap.first; j <= last; ++j) {
            const long long lo = std::max(start, static_cast<long long>(j) * dst);
            const long long hi = std::min(end, static_cast<long long>(j + 1) * dst);
            const auto w = static_cast<std::uint16_t>(((hi - lo) * WEIGHT_ONE + src / 2) / src);
            weights.push_back(w);
            sum += w;
        }
        // Rounding leftovers go to the largest tap so every sum is exact.
        const auto biggest = std::max_element(weights.begin() + tap.weights, weights.end());
        *biggest = static_cast<std::uint16_t>(*biggest + WEIGHT_ONE - sum);
    }
}

void BoxScaler::scale(const RgbPicture& in, int width, int height, RgbPicture& out) {
    if (width <= 0 || height <= 0 || width > in.width || height > in.height) {
        throw ValueError("box downscale: bad target size");
    }
    if (in.width != src_w_ || width != dst_w_) build(in.width, width, xtaps_, xweights_);
    if (in.height != src_h_ || height != dst_h_) build(in.height, height, ytaps_, yweights_);
    src_w_ = in.width, src_h_ = in.height, dst_w_ = width, dst_h_ = height;
    out.resize(width, height);
    line_.resize(in.stride());

    const std::size_t n = in.stride();
    std::uint16_t* line = line_.data();
    for (int y = 0; y < height; ++y) {
        const Tap& ty = ytaps_[static_cast<std::size_t>(y)];
        const std::uint16_t* wy = yweights_.data() + ty.weights;
        for (int t = 0; t < ty.count; ++t) weigh_row(line, in.row(ty.first + t), n, wy[t], t == 0);

        std::uint8_t* dst = out.row(y);
        if (in.width == 2 * width) {  // halving, the common case: both taps weigh one half
            constexpr int shift = 2 * WEIGHT_BITS - WEIGHT_BITS + 1;
            constexpr std::uint32_t half = 1u << (shift - 1);
            for (const std::uint16_t* s = line; s < line + n; s += 6, dst += 3) {
                dst[0] = static_cast<std::uint8_t>((std::uint32_t{s[0]} + s[3] + half) >> shift);
                dst[1] = static_cast<std::uint8_t>((std::uint32_t{s[1]} + s[4] + half) >> shift);
                dst[2] = static_cast<std::uint8_t>((std::uint32_t{s[2]} + s[5] + half) >> shift);
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const Tap& tx = xtaps_[static_cast<std::size_t>(x)];
            const std::uint16_t* wx = xweights_.data() + tx.weights;
            const std::uint16_t* s = line + static_cast<std::size_t>(tx.first) * 3;
            constexpr std::uint32_t half = 1u << (2 * WEIGHT_BITS - 1);
            std::uint32_t r = half, g = half, b = half;
            for (int t = 0; t < tx.count; ++t, s += 3) {
                r += std::uint32_t{wx[t]} * s[0];
                g += std::uint32_t{wx[t]} * s[1];
                b += std::uint32_t{wx[t]} * s[2];
            }
            dst[0] = static_cast<std::uint8_t>(r >> (2 * WEIGHT_BITS));
            dst[1] = static_cast<std::uint8_t>(g >> (2 * WEIGHT_BITS));
            dst[2] = static_cast<std::uint8_t>(b >> (2 * WEIGHT_BITS));
            dst += 3;
        }
    }
}

}  // namespace orvane::agent
