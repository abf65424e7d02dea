#include "orvane/agent/video_rects.h"

#include <algorithm>
#include <optional>
#include <span>

#include "orvane/errors.h"
#include "orvane/protocol.h"

#ifdef ORVANE_LOSSLESS
#include "orvane/agent/lossless_encoder.h"
#include "orvane/agent/tile_map.h"
#include "orvane/lossless.h"
#endif

namespace orvane::agent {

namespace {

// floor(a × b / c) and ceil(a × b / c) for non-negative values.
int scaled_down(int a, int b, int c) { return static_cast<int>(static_cast<long long>(a) * b / c); }
int scaled_up(int a, int b, int c) { return static_cast<int>((static_cast<long long>(a) * b + c - 1) / c); }

}  // namespace

Rect scaled_cover(const Rect& area, int screen_width, int screen_height, int width, int height) {
    return {scaled_down(area.left, width, screen_width), scaled_down(area.top, height, screen_height),
            std::min(width, scaled_up(area.right, width, screen_width)),
            std::min(height, scaled_up(area.bottom, height, screen_height))};
}

#ifdef ORVANE_LOSSLESS
// The lossless form of a change: the blocks of the change that look
// photographic as JPEG, the others exactly, as the lossless codec sends them.
struct VideoRects::Lossless {
    LosslessEncoder encoder;
    LosslessWriter writer;
    TileMap photo_blocks, exact_blocks;

    // The update for `area` of `screen`, or nothing when it would not fit
    // in one message. `exact` says whether it holds no JPEG block.
    std::optional<std::span<const std::uint8_t>> encode(const platform::BgraPicture& screen, const Rect& area,
                                                        int quality, int sub, bool& exact) {
        writer.begin(screen.width, screen.height);
        photo_blocks.reset(screen.width, screen.height, BLOCK);
        exact_blocks.reset(screen.width, screen.height, BLOCK);
        exact = true;
        for (int by = area.top / BLOCK; by <= (area.bottom - 1) / BLOCK; ++by)
            for (int bx = area.left / BLOCK; bx <= (area.right - 1) / BLOCK; ++bx) {
                const bool photographic = looks_photographic(screen, photo_blocks.tile(bx, by));
                exact = exact && !photographic;
                (photographic ? photo_blocks : exact_blocks).set(bx, by, true);
            }
        for (const bool jpeg : {false, true}) {
            for (const Rect& blocks : tile_rects(jpeg ? photo_blocks : exact_blocks)) {
                // The blocks reach past the change; only the change is sent.
                const Rect part{std::max(blocks.left, area.left), std::max(blocks.top, area.top),
                                std::min(blocks.right, area.right), std::min(blocks.bottom, area.bottom)};
                encoder.encode(screen, part, {jpeg, quality, sub}, writer);
            }
        }
        try {
            return writer.finish();
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }
};
#else
struct VideoRects::Lossless {};
#endif

VideoRects::VideoRects() = default;
VideoRects::~VideoRects() = default;

bool VideoRects::send(FrameSource& source, const platform::BgraPicture& screen, const Rect& area, int width,
                      int height, int quality, int sub, bool lossless) {
    Rect placed = area;
    const RgbPicture* pixels = &area_;
    last_exact_ = false;
    if (width == screen.width && height == screen.height) {
#ifdef ORVANE_LOSSLESS
        if (lossless) {
            if (!lossless_) lossless_ = std::make_unique<Lossless>();
            bool exact = false;
            if (const auto update = lossless_->encode(screen, area, quality, sub, exact)) {
                last_exact_ = exact;
                return source.send(MSG_LOSSLESS, *update);
            }
        }
#else
        (void)lossless;
#endif
        bgra_area_to_rgb(screen, area, area_);
    } else {
        // Scaled video is not exact to begin with: its rectangles stay JPEG,
        // in the video picture's own pixels.
        placed = scaled_cover(area, screen.width, screen.height, width, height);
        // The screen pixels the cover stands for, whole pixels outward.
        const Rect from{scaled_down(placed.left, screen.width, width), scaled_down(placed.top, screen.height, height),
                        std::min(screen.width, scaled_up(placed.right, screen.width, width)),
                        std::min(screen.height, scaled_up(placed.bottom, screen.height, height))};
        bgra_area_to_rgb(screen, from, area_);
        box_.scale(area_, placed.width(), placed.height(), scaled_);
        pixels = &scaled_;
    }
    const auto payload = encoder_.encode(view(*pixels), quality, sub, RECT_HEADER_SIZE);
    write_rect_header(payload.data(),
                      RectHeader{static_cast<std::uint16_t>(placed.left), static_cast<std::uint16_t>(placed.top),
                                 static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)});
    return source.send(MSG_RECT, payload);
}

}  // namespace orvane::agent
