// Threads: the caller's (get_text, set_text, one at a time under the
// mutex; get_text reads on a connection of its own) and the owner thread
// that SelectionOwner starts and joins (see x11_selection_owner.cpp).
#include "x11_clipboard.h"

#include <mutex>

#include "x11_selection_owner.h"
#include "x11_selection_reader.h"

namespace orvane::platform::x11 {

namespace {
// Generous for a round trip; a client that takes longer is not answering.
constexpr auto REPLY_TIMEOUT = std::chrono::milliseconds(1000);
constexpr auto OWN_TIMEOUT = std::chrono::milliseconds(2000);
}  // namespace

struct X11Clipboard::State {
    std::string name;
    std::mutex mutex;  // one get or set at a time
    std::unique_ptr<SelectionOwner> owner;
    SelectionReader reader;

    explicit State(const std::string& display)
        : name(display), owner(std::make_unique<SelectionOwner>(display)), reader(display) {}
};

X11Clipboard::X11Clipboard(const std::string& display_name) : state_(std::make_unique<State>(display_name)) {}

X11Clipboard::~X11Clipboard() = default;

std::optional<std::string> X11Clipboard::get_text() {
    std::lock_guard lock(state_->mutex);
    // Asking the server who owns the selection settles a race with another
    // client taking it just now, before our owner thread heard of it.
    const auto current = state_->reader.owner();
    if (!current) throw ClipboardError("clipboard: the X display cannot be reached");
    if (*current == None) return std::nullopt;
    if (*current == state_->owner->window())
        if (auto ours = state_->owner->text()) return ours;
    return state_->reader.read(REPLY_TIMEOUT);
}

bool X11Clipboard::set_text(const std::string& utf8) {
    std::lock_guard lock(state_->mutex);
    // An owner thread whose connection broke is started afresh.
    if (!state_->owner->alive()) {
        state_->owner.reset();
        state_->owner = std::make_unique<SelectionOwner>(state_->name);
    }
    return state_->owner->own(utf8, OWN_TIMEOUT);
}

}  // namespace orvane::platform::x11
