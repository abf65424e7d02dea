// Capture of the primary monitor from the screen cast's frame feed: a
// fresh picture when the compositor sent a buffer since the last capture,
// "unchanged" otherwise, and waits that the stream's next buffer ends.
#pragma once

#include <memory>

#include "mutter_desktop.h"
#include "orvane/platform/screen.h"

namespace orvane::platform::wayland {

class WaylandCapturer : public ScreenCapturer {
public:
    explicit WaylandCapturer(std::shared_ptr<MutterDesktop> desktop);

    std::vector<Monitor> monitors() override;
    CaptureResult capture(BgraPicture& out) override;
    bool wait_for_change(double seconds) override;

private:
    std::shared_ptr<MutterDesktop> desktop_;
    std::shared_ptr<LiveDesktop> live_;  // the session the sequence number belongs to
    std::uint64_t seen_ = 0;
    MonitorRect size_;  // of the last picture
};

}  // namespace orvane::platform::wayland
