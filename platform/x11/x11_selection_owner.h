// The owning side of CLIPBOARD: a hidden window on a thread of its own that
// takes the selection on request and answers other clients' conversions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace orvane::platform::x11 {

class SelectionOwner {
public:
    explicit SelectionOwner(std::string display_name);  // starts the thread
    ~SelectionOwner();                                   // stops and joins it
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // Takes CLIPBOARD with `text`; true once the server names our window
    // the owner.
    bool own(std::string text, std::chrono::milliseconds timeout);
    // Our text while we own CLIPBOARD.
    std::optional<std::string> text() const;
    // The hidden window, 0 until the thread is connected.
    unsigned long window() const { return window_.load(); }
    // False once the thread has ended (connection lost or never made).
    bool alive() const;

private:
    class Loop;
    void run(std::stop_token stop);
    void wake();

    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    // Guarded by mutex_:
    std::optional<std::string> request_;  // text waiting to be owned
    std::uint64_t requested_ = 0, answered_ = 0;
    bool answer_ = false;
    std::shared_ptr<const std::string> owned_;  // null while not the owner
    bool ended_ = false;

    std::atomic<unsigned long> window_{0};
    struct WakePipe {
        int read = -1, write = -1;
        WakePipe();
        ~WakePipe();
    } wake_;
    std::jthread thread_;  // last: stopped and joined before the rest goes

    friend class Loop;
};

}  // namespace orvane::platform::x11
