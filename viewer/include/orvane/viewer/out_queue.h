// The session's outgoing queue and the sender thread's batching: every item
// already waiting is sent in one go, with each run of pointer moves cut
// down to its last position.
//
//   GUI thread ──┐ input events, clipboard
//                ├──▶ OutQueue ──▶ sender thread ──send_lock──▶ connection
//   receive ─────┘ acks, key-frame requests
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "orvane/json_text.h"

namespace orvane::viewer {

struct OutItem {
    enum class Kind { event, raw, end };
    Kind kind = Kind::event;
    json event;            // event: sent as MSG_INPUT
    std::uint8_t type = 0; // raw: sent as a message of this type
    Bytes payload;

    static OutItem input(json e) { return {Kind::event, std::move(e), 0, {}}; }
    static OutItem message(std::uint8_t t, Bytes p) { return {Kind::raw, nullptr, t, std::move(p)}; }
    static OutItem end_marker() { return {Kind::end, nullptr, 0, {}}; }
    bool is_move() const;
};

// Unbounded, several producers, one consumer.
class OutQueue {
public:
    void push(OutItem item);
    // Waits for the next item, then takes every further item already there.
    std::vector<OutItem> next_batch();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<OutItem> items_;
};

// The items to send from one batch: runs of moves shrink to their last
// position, nothing else is dropped or reordered, and nothing after an end
// marker is kept. `ended` tells whether the batch held the end marker.
std::vector<OutItem> coalesce(std::vector<OutItem> batch, bool& ended);

}  // namespace orvane::viewer
