// The agent's one way into a GNOME Wayland desktop: a mutter session with
// its frame feed, made when first needed, shared by the capturers, the
// input and the clipboard, and made again after mutter closed it. While
// mutter refuses (a locked screen, the login screen) each attempt logs why
// and the next waits a little, so callers see "not now" instead of an
// error that ends them.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "frame_feed.h"
#include "mutter_session.h"

namespace orvane::platform::wayland {

struct LiveDesktop {
    MutterSession session;
    FrameFeed feed;
    explicit LiveDesktop(const DesktopAddress& address);
    bool alive() const { return session.alive() && !feed.broken(); }
};

class MutterDesktop {
public:
    explicit MutterDesktop(DesktopAddress address,
                           std::chrono::milliseconds retry_after = std::chrono::seconds(2));
    // The live session, or null while mutter cannot give one (logged).
    std::shared_ptr<LiveDesktop> live();
    const DesktopAddress& address() const { return address_; }

private:
    DesktopAddress address_;
    std::chrono::milliseconds retry_after_;
    std::mutex mutex_;
    std::shared_ptr<LiveDesktop> live_;
    std::chrono::steady_clock::time_point next_attempt_{};
    std::string last_problem_;
};

}  // namespace orvane::platform::wayland
