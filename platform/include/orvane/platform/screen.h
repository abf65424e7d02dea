// Capture of the primary monitor as 32-bit BGRA.
//
// Used by one streaming thread per session; a backend object is not shared
// between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvane::platform {

struct MonitorRect {
    int left = 0, top = 0, width = 0, height = 0;
};

// Pixels top-down, 4 bytes per pixel in B, G, R, X order, rows packed.
struct BgraPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

enum class CaptureResult {
    changed,    // `out` holds a fresh picture
    unchanged,  // nothing changed since the last capture; `out` untouched
    failed,     // try again later (the backend reopens itself)
};

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;
    // Position and size of the primary monitor in physical pixels.
    virtual MonitorRect primary_monitor() = 0;
    virtual CaptureResult capture(BgraPicture& out) = 0;
    // Waits up to `seconds` for the screen to change after the last
    // capture: true as soon as it may have, false when the time ran out.
    // A backend that cannot tell sleeps the whole time.
    virtual bool wait_for_change(double seconds);
};

inline bool ScreenCapturer::wait_for_change(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return false;
}

}  // namespace orvane::platform
