// The monitors of an X screen (RandR 1.5 monitors, else the primary
// output's CRTC or the root) and capture of the primary one, or of a chosen
// rectangle of the root window, through MIT-SHM
// (XGetImage when shared memory is unavailable), with XDamage telling when
// nothing changed and what did.
// One capturer per streaming thread, each on its own X connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/screen.h"

namespace orvane::platform::x11 {

class X11Capturer : public ScreenCapturer {
public:
    explicit X11Capturer(const std::string& display_name);
    ~X11Capturer() override;

    std::vector<Monitor> monitors() override;
    bool show_area(const std::optional<MonitorRect>& area) override;
    CaptureResult capture(BgraPicture& out) override;
    // With DAMAGE and XFixes regions: reads only the rectangles damaged since
    // the last capture (their bounding box when there are many).
    CaptureResult capture_changes(BgraPicture& kept, std::vector<MonitorRect>& changed) override;
    bool captures_parts() const override { return true; }
    // Waits for the next DAMAGE (or RandR) event on the capture's connection.
    bool wait_for_change(double seconds) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::x11
