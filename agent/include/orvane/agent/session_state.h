// State that one session shares between its threads:
//
//   receive loop ──writes settings, lowers inflight──▶ flow ◀──raises inflight, waits── streaming thread
//        │                                                                               │
//        └────────────────────── stop (any thread sets / tests) ─────────────────────────┘
//
// Every field of StreamSettings is read and written under `flow.mutex`.
// `flow.platform`, the system the session works on, is set before the
// session's threads start and not changed after.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "orvane/monitors.h"
#include "orvane/platform/screen.h"
#include "orvane/protocol.h"

namespace orvane::platform {
struct Platform;
}  // namespace orvane::platform

namespace orvane::agent {

// Chroma subsampling values of the stream settings.
inline constexpr int SUB_444 = 0;
inline constexpr int SUB_420 = 2;

struct StreamSettings {
    int fps = 20;          // 1..30
    int quality = 75;      // 10..95
    double scale = 1.0;    // 0.25..1.0
    int sub = 0;           // 0 = 4:4:4, 2 = 4:2:0
    int inflight = 0;      // picture messages not yet acknowledged, never below 0
    Codec codec = Codec::jpeg;  // what the viewer asked for
    bool need_key = false; // the next video picture must be a key frame
    bool video_rects = false;  // the viewer takes rectangles over video pictures
    // The viewer's "monitor" choice; nullopt while its settings carry none.
    std::optional<MonitorChoice> monitor;
    // What the pictures show once a choice was applied; input fractions are
    // fractions of it. nullopt: the primary monitor seen at session start.
    std::optional<platform::MonitorRect> shown;
};

struct Flow {
    Flow() = default;
    explicit Flow(platform::Platform& on) : platform(&on) {}

    platform::Platform* platform = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    StreamSettings settings;  // guarded by mutex

    StreamSettings snapshot() {
        std::lock_guard lock(mutex);
        return settings;
    }
};

// A one-way event: once set it stays set. wait_for returns early when set.
class StopEvent {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    bool is_set() const { return set_.load(); }
    // Waits up to `seconds`; returns true when the event is set.
    bool wait_for(double seconds) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set_.load(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> set_{false};
};

}  // namespace orvane::agent
