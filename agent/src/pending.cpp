#include "orvane/agent/pending.h"
#include "orvane/sys_socket.h"

#include <memory>
#include <utility>

#include "orvane/agent/files.h"

namespace orvane::agent {

PendingSlot::PendingSlot(PendingSlot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

PendingSlot& PendingSlot::operator=(PendingSlot&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

PendingSlot::~PendingSlot() { release(); }

void PendingSlot::release() {
    if (owner_) std::exchange(owner_, nullptr)->release(id_);
}

PendingConnections::PendingConnections(PendingLimits limits)
    : limits_(limits), watchdog_([this](std::stop_token stop) { watch(stop); }) {}

PendingConnections::~PendingConnections() {
    watchdog_.request_stop();
    watchdog_.join();
    for (auto& [id, entry] : entries_) sys::close_socket(entry.fd);
}

PendingSlot PendingConnections::admit(const std::string& source, SocketHandle fd) {
    std::lock_guard lock(mutex_);
    std::size_t& mine = per_source_[source];
    if (mine >= limits_.per_source) {
        if (refusing_.insert(source).second)
            log("refusing connections from " + source + ": " + std::to_string(mine) + " handshakes already pending");
        return {};
    }
    if (entries_.size() >= limits_.total) {
        if (!evicting_) {
            evicting_ = true;
            log(std::to_string(entries_.size()) + " handshakes pending: ending the oldest to make room");
        }
        end(entries_.begin());
    }
    const SocketHandle copy = sys::duplicate_socket(fd);
    if (copy == NO_SOCKET) return {};  // out of descriptors: refused like an over-cap source
    ++per_source_[source];
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{source, copy, std::chrono::steady_clock::now() + limits_.deadline});
    changed_.notify_all();
    return PendingSlot(this, id);
}

std::size_t PendingConnections::pending() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void PendingConnections::release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto entry = entries_.find(id);
    if (entry == entries_.end()) return;  // ended already
    forget(entry);
    if (entries_.size() < limits_.total) evicting_ = false;
}

void PendingConnections::end(Entries::iterator entry) {
    sys::shutdown_both(entry->second.fd);
    forget(entry);
}

void PendingConnections::forget(Entries::iterator entry) {
    sys::close_socket(entry->second.fd);
    const auto count = per_source_.find(entry->second.source);
    if (--count->second < limits_.per_source) refusing_.erase(entry->second.source);
    if (count->second == 0) per_source_.erase(count);
    entries_.erase(entry);
}

// Every entry has the same deadline after its start, so the oldest is
// always the next to expire.
void PendingConnections::watch(std::stop_token stop) {
    // Registered before the lock is taken: it runs at once, here, when the
    // stop came first. Notified under the mutex, so no wait misses it.
    const std::stop_callback wake(stop, [this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (entries_.empty()) {
            changed_.wait(lock);
        } else if (entries_.begin()->second.deadline <= std::chrono::steady_clock::now()) {
            end(entries_.begin());
        } else {
            // A copy: the entry may be gone when the wait looks at it again.
            const auto deadline = entries_.begin()->second.deadline;
            changed_.wait_until(lock, deadline);
        }
    }
}

}  // namespace orvane::agent
