#include "orvane/platform/screen.h"

#include <algorithm>
#include <cstring>

namespace orvane::platform {

const Monitor* primary_of(const std::vector<Monitor>& monitors) {
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    if (primary != monitors.end()) return &*primary;
    return monitors.empty() ? nullptr : &monitors.front();
}

MonitorRect ScreenCapturer::primary_monitor() {
    const std::vector<Monitor> all = monitors();
    const Monitor* primary = primary_of(all);
    return primary ? primary->rect : MonitorRect{};
}

bool BgraPicture::complete() const {
    if (width < 0 || height < 0 || row_stride() < row_bytes()) return false;
    if (height == 0) return true;
    return pixels.size() >= static_cast<std::size_t>(height - 1) * row_stride() + row_bytes();
}

bool same_pixels(const BgraPicture& a, const BgraPicture& b) {
    if (a.width != b.width || a.height != b.height) return false;
    if (a.width <= 0 || a.height <= 0) return true;
    // One comparison of the whole buffer where nothing lies between rows.
    if (a.row_stride() == a.row_bytes() && b.row_stride() == b.row_bytes())
        return std::memcmp(a.pixels.data(), b.pixels.data(), a.row_bytes() * static_cast<std::size_t>(a.height)) == 0;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), a.row_bytes()) != 0) return false;
    return true;
}

}  // namespace orvane::platform
