#include "orvane/agent/lossless_encoder.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "orvane/errors.h"

namespace orvane::agent {

namespace {

// zstd's fastest level for big bodies, a stronger one for the small bodies
// text makes, where it costs little.
constexpr int LEVEL_SMALL = 3, LEVEL_BIG = 1;
constexpr std::size_t BIG_BODY = 256 * 1024;
// Bodies this short are sent as they are: a zstd frame would not pay.
constexpr std::size_t MIN_COMPRESSED = 48;

std::uint32_t colour_at(const std::uint8_t* bgra) {
    std::uint32_t v;
    std::memcpy(&v, bgra, 4);
    return v & 0x00FFFFFFu;  // B, G, R on a little-endian load; the fourth byte is not a colour
}

void put_rgb(std::uint8_t* out, std::uint32_t colour) {
    out[0] = static_cast<std::uint8_t>(colour >> 16);
    out[1] = static_cast<std::uint8_t>(colour >> 8);
    out[2] = static_cast<std::uint8_t>(colour);
}

}  // namespace

struct LosslessEncoder::Zstd {
    Zstd() : ctx(ZSTD_createCCtx()) {
        if (ctx == nullptr) throw Error("zstd: out of memory");
    }
    ~Zstd() { ZSTD_freeCCtx(ctx); }
    Zstd(const Zstd&) = delete;
    Zstd& operator=(const Zstd&) = delete;
    ZSTD_CCtx* ctx;
};

LosslessEncoder::LosslessEncoder() : zstd_(std::make_unique<Zstd>()) {}
LosslessEncoder::~LosslessEncoder() = default;

bool looks_photographic(const platform::BgraPicture& screen, const Rect& area) {
    // The colours go into a small open-addressed set.
    constexpr std::size_t SLOTS = 256;  // a power of two, well above PHOTO_COLOURS
    std::array<std::uint32_t, SLOTS> seen;
    seen.fill(0xFFFFFFFFu);
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        const std::uint8_t* row = screen.row(y);
        for (int x = area.left; x < area.right; ++x) {
            const std::uint32_t c = colour_at(row + static_cast<std::size_t>(x) * 4);
            std::size_t slot = (c * 0x9E3779B1u) >> 24;
            while (seen[slot] != 0xFFFFFFFFu && seen[slot] != c) slot = (slot + 1) & (SLOTS - 1);
            if (seen[slot] == c) continue;
            seen[slot] = c;
            if (++count >= PHOTO_COLOURS) return true;
        }
    }
    return false;
}

bool LosslessEncoder::try_palette(const platform::BgraPicture& screen, const Rect& area) {
    colour_count_ = 0;
    indices_.resize(static_cast<std::size_t>(area.area()));
    std::uint8_t* index = indices_.data();
    std::uint32_t last = 0xFFFFFFFFu;
    std::uint8_t last_index = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        const std::uint8_t* row = screen.row(y) + static_cast<std::size_t>(area.left) * 4;
        for (int x = 0; x < area.width(); ++x) {
            const std::uint32_t c = colour_at(row + static_cast<std::size_t>(x) * 4);
            if (c != last) {
                int i = 0;
                while (i < colour_count_ && colours_[i] != c) ++i;
                if (i == colour_count_) {
                    if (colour_count_ == MAX_PALETTE) return false;
                    colours_[colour_count_++] = c;
                }
                last = c;
                last_index = static_cast<std::uint8_t>(i);
            }
            *index++ = last_index;
        }
    }
    return true;
}

LosslessForm LosslessEncoder::encode(const platform::BgraPicture& screen, const Rect& area, const RectStyle& style,
                                     LosslessWriter& out) {
    const LosslessRectHead head{static_cast<std::uint16_t>(area.left), static_cast<std::uint16_t>(area.top),
                                static_cast<std::uint16_t>(area.width()), static_cast<std::uint16_t>(area.height()),
                                0};
    if (!style.jpeg && try_palette(screen, area)) {
        const int n = colour_count_, bits = palette_bits(n);
        const std::size_t row_bytes = palette_row_bytes(area.width(), n);
        plain_.assign(1 + 3 * static_cast<std::size_t>(n) + row_bytes * area.height(), 0);
        plain_[0] = static_cast<std::uint8_t>(n);
        for (int c = 0; c < n; ++c) put_rgb(plain_.data() + 1 + 3 * c, colours_[c]);
        std::uint8_t* rows = plain_.data() + 1 + 3 * n;
        if (bits > 0) {
            const int per_byte = 8 / bits;
            for (int y = 0; y < area.height(); ++y) {
                const std::uint8_t* index = indices_.data() + static_cast<std::size_t>(y) * area.width();
                std::uint8_t* packed = rows + static_cast<std::size_t>(y) * row_bytes;
                for (int x = 0; x < area.width(); ++x)
                    packed[x / per_byte] |= static_cast<std::uint8_t>(index[x] << (8 - bits * (x % per_byte + 1)));
            }
        }
        put_plain({head.x, head.y, head.w, head.h, static_cast<std::uint8_t>(LosslessForm::palette)}, out);
        return LosslessForm::palette;
    }

    rgb_.resize(area.width(), area.height());
    for (int y = 0; y < area.height(); ++y) {
        const std::uint8_t* from = screen.row(area.top + y) + static_cast<std::size_t>(area.left) * 4;
        std::uint8_t* to = rgb_.row(y);
        for (int x = 0; x < area.width(); ++x) {
            to[3 * x] = from[4 * x + 2];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x];
        }
    }
    if (style.jpeg) {
        const auto jpeg = jpeg_.encode(view(rgb_), style.quality, style.sub);
        auto body = out.add_rect({head.x, head.y, head.w, head.h, static_cast<std::uint8_t>(LosslessForm::jpeg)},
                                 jpeg.size());
        std::copy(jpeg.begin(), jpeg.end(), body.begin());
        return LosslessForm::jpeg;
    }
    plain_.assign(rgb_.pixels.begin(), rgb_.pixels.end());
    put_plain({head.x, head.y, head.w, head.h, static_cast<std::uint8_t>(LosslessForm::raw)}, out);
    return LosslessForm::raw;
}

// The plain body as it is, or as one zstd frame when that is smaller.
void LosslessEncoder::put_plain(const LosslessRectHead& head, LosslessWriter& out) {
    if (plain_.size() >= MIN_COMPRESSED) {
        packed_.resize(ZSTD_compressBound(plain_.size()));
        const int level = plain_.size() >= BIG_BODY ? LEVEL_BIG : LEVEL_SMALL;
        const std::size_t size =
            ZSTD_compressCCtx(zstd_->ctx, packed_.data(), packed_.size(), plain_.data(), plain_.size(), level);
        if (ZSTD_isError(size)) throw Error(std::string("zstd: ") + ZSTD_getErrorName(size));
        if (size < plain_.size()) {
            auto body = out.add_rect({head.x, head.y, head.w, head.h, static_cast<std::uint8_t>(head.form | FORM_ZSTD)},
                                     size);
            std::copy(packed_.begin(), packed_.begin() + static_cast<std::ptrdiff_t>(size), body.begin());
            return;
        }
    }
    auto body = out.add_rect(head, plain_.size());
    std::copy(plain_.begin(), plain_.end(), body.begin());
}

}  // namespace orvane::agent
