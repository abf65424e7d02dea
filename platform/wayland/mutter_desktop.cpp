#include "mutter_desktop.h"

#include <iostream>
#include <stdexcept>

namespace orvane::platform::wayland {

LiveDesktop::LiveDesktop(const DesktopAddress& address)
    : session(address), feed(address.runtime_dir, address.owner, session.node_id()) {}

MutterDesktop::MutterDesktop(DesktopAddress address, std::chrono::milliseconds retry_after)
    : address_(std::move(address)), retry_after_(retry_after) {}

std::shared_ptr<LiveDesktop> MutterDesktop::live() {
    std::lock_guard lock(mutex_);
    if (live_ && live_->alive()) return live_;
    if (live_) {
        std::cerr << "orvane-agent: the GNOME remote desktop session ended; opening a new one\n";
        live_.reset();
        next_attempt_ = {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_attempt_) return nullptr;
    try {
        live_ = std::make_shared<LiveDesktop>(address_);
        if (!last_problem_.empty()) std::cerr << "orvane-agent: the GNOME desktop can be reached again\n";
        last_problem_.clear();
        return live_;
    } catch (const std::exception& e) {
        // The same reason is logged once, not at every retry.
        const std::string problem = e.what();
        if (problem != last_problem_)
            std::cerr << "orvane-agent: " << problem << " (the screen may be locked or at the login screen);"
                      << " trying again every " << retry_after_.count() << " ms\n";
        last_problem_ = problem;
        next_attempt_ = now + retry_after_;
        return nullptr;
    }
}

}  // namespace orvane::platform::wayland
