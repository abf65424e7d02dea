// The monitors of the input desktop, and capture of the primary one (or of
// a chosen rectangle of the virtual screen) with
// GDI: BitBlt from the screen DC into a 32-bit top-down DIB section that is
// kept between captures. GDI tells nothing about damage, so every capture
// reports `changed`.
//
// One capturer per streaming thread, used only by that thread (which is
// attached to the input desktop). The DCs and the DIB are made on the first
// capture, remade when the monitor's size changes, and dropped on any
// failure so the next capture starts afresh.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "orvane/platform/screen.h"

namespace orvane::platform::win32 {

class Win32Capturer : public ScreenCapturer {
public:
    Win32Capturer();
    ~Win32Capturer() override;

    // EnumDisplayMonitors with GetMonitorInfoW, named by their devices.
    std::vector<Monitor> monitors() override;
    bool show_area(const std::optional<MonitorRect>& area) override;
    CaptureResult capture(BgraPicture& out) override;

private:
    struct Surface;
    std::optional<MonitorRect> area_;
    std::unique_ptr<Surface> surface_;
};

}  // namespace orvane::platform::win32
