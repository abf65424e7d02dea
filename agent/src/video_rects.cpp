#include "orvane/agent/video_rects.h"

#include <algorithm>

#include "orvane/protocol.h"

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

bool VideoRects::send(FrameSource& source, const platform::BgraPicture& screen, const Rect& area, int width,
                      int height, int quality, int sub) {
    Rect placed = area;
    const RgbPicture* pixels = &area_;
    if (width == screen.width && height == screen.height) {
        bgra_area_to_rgb(screen, area, area_);
    } else {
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
