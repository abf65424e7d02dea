#include "wayland_capture.h"

#include <chrono>
#include <thread>

namespace orvane::platform::wayland {

namespace {
// A new stream's first buffer follows its start within a frame or two.
constexpr auto FIRST_FRAME_WAIT = std::chrono::milliseconds(1000);
}  // namespace

WaylandCapturer::WaylandCapturer(std::shared_ptr<MutterDesktop> desktop) : desktop_(std::move(desktop)) {}

std::vector<Monitor> WaylandCapturer::monitors() {
    const auto live = desktop_->live();
    if (!live) return {};
    MonitorRect rect = live->session.monitor();
    // The picture's own size wins: that is what a pointer fraction is of.
    if (size_.width > 0 && size_.height > 0) {
        rect.width = size_.width;
        rect.height = size_.height;
    }
    if (rect.width <= 0 || rect.height <= 0) return {};
    return {Monitor{0, rect, true, {}}};
}

CaptureResult WaylandCapturer::capture(BgraPicture& out) {
    auto live = desktop_->live();
    if (!live) return CaptureResult::failed;
    if (live != live_) {
        live_ = live;
        seen_ = 0;
        live->feed.wait_past(seen_, FIRST_FRAME_WAIT);
    }
    const CaptureResult result = live->feed.take(seen_, out);
    if (result == CaptureResult::changed) size_ = {0, 0, out.width, out.height};
    if (result == CaptureResult::failed) live_.reset();
    return result;
}

bool WaylandCapturer::wait_for_change(double seconds) {
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    if (!live_) {
        std::this_thread::sleep_for(timeout);
        return true;  // the next capture tries the session again
    }
    return live_->feed.wait_past(seen_, timeout);
}

}  // namespace orvane::platform::wayland
