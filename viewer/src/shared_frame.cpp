#include "orvane/viewer/shared_frame.h"

#include <utility>

namespace orvane::viewer {

bool SharedFrame::change(const Edit& edit) {
    // Only this thread writes shown_, so reading it here without the lock
    // races with nothing but other readers.
    if (!copy_current_) copy_ = shown_;
    copy_current_ = false;  // until the edit has run whole
    if (!edit(copy_)) {
        copy_current_ = true;
        return false;
    }
    {
        std::lock_guard lock(lock_);
        std::swap(shown_, copy_);
        has_frame_ = dirty_ = true;
    }
    edit(copy_);  // the picture shown before, brought to the one shown now
    copy_current_ = true;
    return true;
}

void SharedFrame::replace(Rgb32Picture& picture) {
    {
        std::lock_guard lock(lock_);
        std::swap(shown_, picture);
        has_frame_ = dirty_ = true;
    }
    copy_current_ = false;
}

void SharedFrame::forget() {
    std::lock_guard lock(lock_);
    has_frame_ = dirty_ = false;
}

SharedFrame::Take SharedFrame::take(bool also_unchanged, const Copy& copy) {
    std::lock_guard lock(lock_);
    if (!has_frame_ || (!dirty_ && !also_unchanged)) return {};
    const bool changed = dirty_;
    dirty_ = false;
    copy(shown_);
    return {true, changed};
}

void SharedFrame::mark_dirty() {
    std::lock_guard lock(lock_);
    if (has_frame_) dirty_ = true;
}

}  // namespace orvane::viewer
