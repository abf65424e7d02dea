#include "orvane/viewer/out_queue.h"

#include "orvane/protocol.h"

namespace orvane::viewer {

bool OutItem::is_move() const { return kind == Kind::event && input_kind(event) == InputKind::move; }

void OutQueue::push(OutItem item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
}

std::vector<OutItem> OutQueue::next_batch() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    std::vector<OutItem> batch(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return batch;
}

std::size_t OutQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::vector<OutItem> coalesce(std::vector<OutItem> batch, bool& ended) {
    ended = false;
    std::vector<OutItem> kept;
    kept.reserve(batch.size());
    for (OutItem& item : batch) {
        if (item.kind == OutItem::Kind::end) {
            ended = true;
            break;
        }
        if (item.is_move() && !kept.empty() && kept.back().is_move())
            kept.back() = std::move(item);
        else
            kept.push_back(std::move(item));
    }
    return kept;
}

}  // namespace orvane::viewer
