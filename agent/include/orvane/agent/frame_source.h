// The shape both picture loops share, whatever the codec: capture of the
// primary monitor (or of what the viewer chose, see monitor_view.h) that
// follows the input desktop and retries after failures, flow control,
// sending with the in-flight count, and pacing.
// Capturers that are polled and ones that push frames are used alike.
// Each codec plugs in as a PictureCodec; run_picture_loop drives it:
//
//   while the codec is still wanted:
//     begin (note the start, follow the desktop and the monitors)
//       ──shown area changed──▶ end the run: the next one starts afresh at the new size
//       → grab ──failed──▶ pause, forget desktop
//       → codec.prepare ──nothing to send──▶ idle until damage or the period ends
//       → wait for flow (codec's limit) → codec.send → pace
//
// Everything here runs on the session's streaming thread. It shares `flow`
// (settings and in-flight count, under flow.mutex), `stop` and the locked
// connection with the session's other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orvane/agent/image.h"
#include "orvane/agent/monitor_view.h"
#include "orvane/agent/session_state.h"
#include "orvane/agent/stream_clock.h"
#include "orvane/locked_conn.h"
#include "orvane/platform/screen.h"

namespace orvane::agent {

// Pause after a failed capture.
inline constexpr double CAPTURE_RETRY = 0.3;
// The longest wait for the viewer's acknowledgements.
inline constexpr double FLOW_WAIT = 1.0;

// How often the monitor list is read again while a viewer takes part in
// the monitors extension (RandR tells nothing of xrandr --setmonitor).
inline constexpr double MONITOR_POLL = 1.0;

// The rectangle the pictures show, in virtual-screen pixels: the primary
// monitor of a capturer opened now. Input events are fractions of it.
platform::MonitorRect streamed_monitor(const platform::Platform& platform);

// The screen as a session starts: the primary monitor, every monitor, and
// whether the capturer can show another rectangle (the "monitors" feature).
struct ScreenLayout {
    platform::MonitorRect primary;
    std::vector<platform::Monitor> monitors;
    bool choosable = false;
};
ScreenLayout screen_layout(const platform::Platform& platform);

// The monitors extension as the streaming thread follows it. Nothing of it
// runs before the viewer's settings carry "monitor".
struct MonitorFollow {
    bool taking_part = false;
    std::vector<platform::Monitor> list;  // as last sent to the viewer
    double listed_at = 0;
    std::optional<MonitorChoice> asked;   // the choice last applied
    std::optional<ShownArea> shown;
};

// The last screen seen, kept by the streaming thread across runs of either
// loop: a run that starts on a still screen still has a picture to send.
struct ScreenBuffers {
    platform::BgraPicture screen;    // the current screen, valid when have_screen
    platform::BgraPicture incoming;  // where the next capture lands
    bool have_screen = false;
    MonitorFollow monitors;
};

enum class Grab {
    failed,     // nothing captured; the source has paused and will re-attach
    changed,    // screen() holds pixels that differ from the previous ones
    unchanged,  // screen() holds the same pixels as before (or nothing yet)
};

class FrameSource {
public:
    FrameSource(LockedConn& conn, StopEvent& stop, Flow& flow, ScreenBuffers& buffers,
                StreamClock& clock = real_stream_clock());
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    bool stopped() const { return stop_.is_set(); }
    StreamSettings settings() { return flow_.snapshot(); }
    template <typename T>
    T setting(T StreamSettings::*field) {
        std::lock_guard lock(flow_.mutex);
        return flow_.settings.*field;
    }
    Flow& flow() { return flow_; }

    // Starts an iteration: notes its start time and follows the input
    // desktop, reopening the capture when it changed. Returns whether it did.
    // Then follows the monitors (see area_changed).
    bool begin();
    // Whether begin() moved the capture to another area: the run must end,
    // so that the next one starts with a whole picture or a key frame.
    bool area_changed() const { return area_changed_; }
    double start() const { return start_; }
    double now() { return clock_.now(); }

    // Captures the monitor. A byte-identical capture counts as unchanged.
    // With a capturer that reads only what was damaged, only that is copied
    // and compared.
    Grab grab();
    const platform::BgraPicture& screen() const { return buffers_.screen; }
    // Right after a grab that returned changed: the screen before it (when
    // there was one).
    const platform::BgraPicture& previous_screen() const { return buffers_.incoming; }
    bool has_screen() const { return buffers_.have_screen; }
    // Right after a grab that returned changed: the parts of screen() that
    // may differ from previous_screen(), not overlapping; empty: anywhere.
    const std::vector<platform::MonitorRect>& changed_parts() const { return changed_; }
    // Right after a grab that returned changed: the box of the pixels where
    // screen() differs from previous_screen(), looked for only in the
    // changed parts; nullopt when no pixel differs.
    std::optional<Rect> change_box() const;

    // Waits until fewer than `below` pictures are unacknowledged or stop is
    // set, at most FLOW_WAIT seconds.
    void wait_for_flow(int below);

    // Sends one whole message and counts it in flight. A failed send sets
    // stop and returns false.
    bool send(std::uint8_t type, std::span<const std::uint8_t> payload);

    // Ends an iteration. One that sent something sleeps out its period
    // (1/fps from its start). One that sent nothing ends as soon as the
    // screen reports a change, but never sooner than a period after the
    // last iteration that sent, and at the latest when its period is over;
    // after a change it lets `change_delay` seconds pass first.
    void pace(bool sent, double change_delay = 0);

private:
    struct Capture;
    double period();
    void catch_up_incoming();
    void level_stale_parts();
    void follow_monitors();
    bool read_monitor_list(bool fresh);
    void show(const ShownArea& area);
    // A message outside the flow control (not counted in flight).
    void tell(std::uint8_t type, const json& body);

    LockedConn& conn_;
    StopEvent& stop_;
    Flow& flow_;
    ScreenBuffers& buffers_;
    StreamClock& clock_;
    std::unique_ptr<Capture> capture_;
    double start_ = 0;
    double last_sent_ = 0;
    // Where the next capture's buffer may still differ from the screen
    // (the last grab's changed parts); `incoming_stale`: anywhere.
    std::vector<platform::MonitorRect> changed_;
    // Where `incoming` still holds the screen before the last change (the
    // parts that change brought); the rest of it equals the screen, unless
    // incoming_stale_.
    std::vector<platform::MonitorRect> lagging_;
    bool incoming_stale_ = true;
    bool area_changed_ = false;
};

// One codec's side of the picture loop.
class PictureCodec {
public:
    virtual ~PictureCodec() = default;
    // Tested at the top of each iteration: false ends the loop.
    virtual bool wanted(FrameSource& source) = 0;
    // The capture was reopened after a desktop change.
    virtual void desktop_changed() {}
    // Decides, after a successful grab, whether this iteration encodes.
    virtual bool prepare(FrameSource& source, Grab grab) = 0;
    // Fewer than this many unacknowledged pictures before encoding.
    virtual int max_inflight() const = 0;
    // Encodes and sends; sets `sent` when a message went out. Returns false
    // after a failed send, which ends the loop.
    virtual bool send(FrameSource& source, bool& sent) = 0;
    // Seconds to let a change of a still screen go on before it is captured
    // (see FrameSource::pace).
    virtual double change_delay() const { return 0; }
};

void run_picture_loop(FrameSource& source, PictureCodec& codec);

}  // namespace orvane::agent
