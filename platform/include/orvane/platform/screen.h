// Capture of a desktop's monitors as 32-bit BGRA.
//
// A capturer lists the monitors it can see; its pictures are of the
// primary one, or of another rectangle of the virtual screen when its
// backend can show one (show_area). It comes in two forms:
//
//   polled  streaming thread ── capture() ─▶ picture, changed/unchanged/failed
//                           ── capture_changes(kept) ─▶ the same, and where it changed
//                           ── wait_for_change() ─▶ may have changed
//   pushed  streaming thread ── start(sink) ─▶ true
//           capturer's thread ── sink.frame(picture) ... sink.broken()
//
// Either way one streaming thread per session owns the capturer; it is not
// shared between threads. A pushing capturer calls its sink from a thread
// of its own until it is destroyed. `polled()` (pushed_frames.h) turns
// either form into the polled one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {

struct MonitorRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const MonitorRect&) const = default;
};

// One monitor in physical pixels of the virtual screen.
struct Monitor {
    int id = 0;           // its position in the system's list
    MonitorRect rect;
    bool primary = false;
    std::string name;     // the system's name for it ("DP-1", "\\.\DISPLAY1"); may be empty
    bool operator==(const Monitor&) const = default;
};

// The monitor flagged primary, else the first; nullptr for an empty list.
const Monitor* primary_of(const std::vector<Monitor>& monitors);

// Pixels top-down, 4 bytes per pixel in B, G, R, X order. Rows start
// `stride` bytes apart (0: packed, width × 4); bytes between the end of a
// row and the start of the next mean nothing.
struct BgraPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::size_t stride = 0;

    std::size_t row_stride() const { return stride ? stride : row_bytes(); }
    std::size_t row_bytes() const { return static_cast<std::size_t>(width) * 4; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * row_stride(); }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * row_stride(); }
    // Whether `pixels` holds every row that width, height and stride promise.
    bool complete() const;
};

// Whether two pictures have the same size and the same pixels, whatever
// their strides and the bytes between rows.
bool same_pixels(const BgraPicture& a, const BgraPicture& b);

enum class CaptureResult {
    changed,    // `out` holds a fresh picture
    unchanged,  // nothing changed since the last capture; `out` untouched
    failed,     // try again later (the backend reopens itself)
};

// Where a pushing capturer delivers, on its own thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A new picture of the primary monitor; valid only during the call.
    virtual void frame(const BgraPicture& picture) = 0;
    // The stream ended for good: no more frames come from this capturer.
    virtual void broken() = 0;
};

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;
    // Every monitor the capturer can see; empty when it cannot tell.
    virtual std::vector<Monitor> monitors() = 0;
    // Position and size of the primary monitor in physical pixels, the one
    // the pictures show; empty when there is none.
    MonitorRect primary_monitor();

    // From the next capture on, the pictures show `area` of the virtual
    // screen (cut to what the screen holds), or the primary monitor, as it
    // moves, for nullopt. False from a capturer that shows only the primary
    // monitor whatever is asked; such a capturer ignores the call.
    virtual bool show_area(const std::optional<MonitorRect>& area);

    // Polled form.
    virtual CaptureResult capture(BgraPicture& out) = 0;
    // Polled form that says where the picture changed. `kept` must hold the
    // picture of this capturer's last changed capture, pixel for pixel (the
    // caller keeps it so); a capturer that knows what was damaged since then
    // rewrites only those parts of `kept` and lists them in `changed`, in
    // the picture's own pixels, inside it and not overlapping. A changed
    // capture with an empty list means "anywhere": the whole picture was
    // captured afresh, as capture() does. That is all a capturer without
    // damage information (the default) ever reports.
    virtual CaptureResult capture_changes(BgraPicture& kept, std::vector<MonitorRect>& changed);
    // Whether capture_changes may rewrite only parts of `kept`, so that the
    // caller must keep it as said there. False: every changed capture is whole.
    virtual bool captures_parts() const { return false; }
    // Waits up to `seconds` for the screen to change after the last
    // capture: true as soon as it may have, false when the time ran out.
    // A backend that cannot tell sleeps the whole time.
    virtual bool wait_for_change(double seconds);

    // Pushed form: a capturer that delivers frames itself starts calling
    // `sink` and returns true; a polled one returns false and never calls it.
    // Called at most once. The destructor stops the calls and waits for a
    // call in progress.
    virtual bool start(std::shared_ptr<FrameSink> sink);
};

inline bool ScreenCapturer::wait_for_change(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return false;
}

inline CaptureResult ScreenCapturer::capture_changes(BgraPicture& kept, std::vector<MonitorRect>& changed) {
    changed.clear();
    return capture(kept);
}

inline bool ScreenCapturer::show_area(const std::optional<MonitorRect>&) { return false; }

inline bool ScreenCapturer::start(std::shared_ptr<FrameSink>) { return false; }

}  // namespace orvane::platform
