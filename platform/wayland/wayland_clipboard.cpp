#include "wayland_clipboard.h"

#include <chrono>
#include <stdexcept>

namespace orvane::platform::wayland {

namespace {
// A text this long is no text to pass on (the agent's own rule is far
// smaller); reading stops there instead of holding it all.
constexpr std::size_t MAX_TEXT_BYTES = 64u << 20;
// The owner is another program of the desktop: generous for a reply.
constexpr auto READ_TIMEOUT = std::chrono::milliseconds(2000);
}  // namespace

WaylandClipboard::WaylandClipboard(std::shared_ptr<MutterDesktop> desktop) : desktop_(std::move(desktop)) {}

std::optional<std::string> WaylandClipboard::get_text() {
    std::lock_guard lock(mutex_);
    const auto live = desktop_->live();
    if (!live) throw ClipboardError("clipboard: the GNOME desktop cannot be reached");
    try {
        return live->session.read_selection_text(MAX_TEXT_BYTES, READ_TIMEOUT);
    } catch (const std::runtime_error& e) {
        throw ClipboardError(std::string("clipboard: ") + e.what());
    }
}

bool WaylandClipboard::set_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    const auto live = desktop_->live();
    return live && live->session.set_selection_text(utf8);
}

}  // namespace orvane::platform::wayland
