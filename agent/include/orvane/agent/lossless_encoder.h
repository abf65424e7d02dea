// Encodes one rectangle of the screen for a lossless update: a palette of
// up to 16 colours when it has no more, else plain pixels, each compressed
// with zstd when that is smaller; or, for an area the caller found
// photographic, a JPEG at the stream's settings.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/lossless.h"
#include "orvane/platform/screen.h"

namespace orvane::agent {

// The lossless path tells photographic areas from the others in blocks
// this size: fine enough that a moving picture beside text takes little
// of the text with it.
inline constexpr int BLOCK = 16;
// A block is photographic when its pixels show at least this many colours:
// text, window frames and flat areas have far fewer, pictures and video
// far more.
inline constexpr int PHOTO_COLOURS = 32;

struct RectStyle {
    bool jpeg = false;
    int quality = 75;
    int sub = 0;
};

class LosslessEncoder {
public:
    LosslessEncoder();
    ~LosslessEncoder();
    LosslessEncoder(const LosslessEncoder&) = delete;
    LosslessEncoder& operator=(const LosslessEncoder&) = delete;

    // Appends `area` of `screen` to `out`; returns the form it chose.
    LosslessForm encode(const platform::BgraPicture& screen, const Rect& area, const RectStyle& style,
                        LosslessWriter& out);

private:
    bool try_palette(const platform::BgraPicture& screen, const Rect& area);
    void put_plain(const LosslessRectHead& head, LosslessWriter& out);

    struct Zstd;
    std::unique_ptr<Zstd> zstd_;
    JpegEncoder jpeg_;
    RgbPicture rgb_;
    std::vector<std::uint8_t> plain_, packed_;
    std::vector<std::uint8_t> indices_;
    std::uint32_t colours_[MAX_PALETTE] = {};
    int colour_count_ = 0;
};

// Whether the pixels of `area` (a block) hold at least PHOTO_COLOURS colours.
bool looks_photographic(const platform::BgraPicture& screen, const Rect& area);

}  // namespace orvane::agent
