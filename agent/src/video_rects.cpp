#include "orvane/agent/video_rects.h"

#include "orvane/protocol.h"

namespace orvane::agent {

bool VideoRects::send(FrameSource& source, const platform::BgraPicture& screen, const Rect& area, int quality,
                      int sub) {
    bgra_area_to_rgb(screen, area, area_);
    const auto payload = encoder_.encode(view(area_), quality, sub, RECT_HEADER_SIZE);
    write_rect_header(payload.data(), RectHeader{static_cast<std::uint16_t>(area.left),
                                                 static_cast<std::uint16_t>(area.top),
                                                 static_cast<std::uint16_t>(screen.width),
                                                 static_cast<std::uint16_t>(screen.height)});
    return source.send(MSG_RECT, payload);
}

}  // namespace orvane::agent
