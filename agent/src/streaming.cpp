// The JPEG picture stream: whole pictures, changed rectangles and delayed
// high-quality refinements, paced to the fps setting and held back by flow
// control.
//
// Threading: all of this runs on the session's streaming thread, which the
// session runner starts and never joins. It shares three things with the
// runner: `flow` (the settings and the in-flight count, only touched under
// flow.mutex, which is never held while capturing, encoding or sending),
// `stop` (either side sets it), and the locked connection (whole-message
// sends). The capturer, the workspace and the loop state belong to this
// thread alone.
#include "orvane/agent/streaming.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "orvane/agent/clock.h"
#include "orvane/agent/files.h"
#include "orvane/agent/input.h"
#include "orvane/agent/stream_loop.h"
#include "orvane/platform/platform.h"
#include "orvane/protocol.h"

namespace orvane::agent {

namespace {

template <typename T>
T read_setting(Flow& flow, T StreamSettings::*field) {
    std::lock_guard lock(flow.mutex);
    return flow.settings.*field;
}

// The capturer and the monitor it was opened on. Failing to open counts as
// a failed capture: the handle stays closed and the next grab tries again.
struct Capture {
    std::unique_ptr<platform::ScreenCapturer> capturer;
    platform::MonitorRect monitor;

    void reopen() {
        capturer.reset();  // one capture handle at a time
        try {
            capturer = platform::current().make_capturer();
            monitor = capturer->primary_monitor();
        } catch (const std::exception&) {
            capturer.reset();
        }
    }

    platform::CaptureResult grab(platform::BgraPicture& out) {
        if (!capturer) reopen();
        if (!capturer) return platform::CaptureResult::failed;
        try {
            const platform::CaptureResult result = capturer->capture(out);
            if (result == platform::CaptureResult::changed && !fills_its_size(out))
                throw std::length_error("capture: picture smaller than its size");
            return result;
        } catch (const std::exception&) {
            capturer.reset();
            return platform::CaptureResult::failed;
        }
    }

    static bool fills_its_size(const platform::BgraPicture& p) {
        return p.width > 0 && p.height > 0 &&
               p.pixels.size() >= static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4;
    }
};

// Encodes pictures into message payloads and sends them, counting each in
// flight. A failed send sets `stop` and returns false; the loop then ends.
class PictureSender {
public:
    PictureSender(LockedConn& conn, StopEvent& stop, Flow& flow, JpegEncoder& encoder)
        : conn_(conn), stop_(stop), flow_(flow), encoder_(encoder) {}

    bool whole(const RgbPicture& picture, int quality, int sub) {
        return send(MSG_FRAME, encoder_.encode(view(picture), quality, sub));
    }

    bool rect(const RgbPicture& picture, const Rect& area, int quality, int sub) {
        const auto payload = encoder_.encode(view(picture, area), quality, sub, RECT_HEADER_SIZE);
        const RectHeader header{static_cast<std::uint16_t>(area.left), static_cast<std::uint16_t>(area.top),
                                static_cast<std::uint16_t>(picture.width),
                                static_cast<std::uint16_t>(picture.height)};
        write_rect_header(payload.data(), header);
        return send(MSG_RECT, payload);
    }

private:
    bool send(std::uint8_t type, std::span<const std::uint8_t> payload) {
        try {
            send_msg(conn_, type, payload.data(), payload.size());
        } catch (const std::exception&) {
            stop_.set();
            return false;
        }
        std::lock_guard lock(flow_.mutex);
        ++flow_.settings.inflight;
        return true;
    }

    LockedConn& conn_;
    StopEvent& stop_;
    Flow& flow_;
    JpegEncoder& encoder_;
};

// Waits while too many pictures are unacknowledged, at most FLOW_WAIT
// seconds; a viewer that never acknowledges slows the stream, never stalls it.
void wait_for_flow(Flow& flow, StopEvent& stop) {
    std::unique_lock lock(flow.mutex);
    flow.cv.wait_for(lock, std::chrono::duration<double>(FLOW_WAIT),
                     [&] { return flow.settings.inflight < MAX_INFLIGHT || stop.is_set(); });
}

}  // namespace

void stream_frames(LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws) {
    sync_desktop();
    Capture capture;
    capture.reopen();
    const bool video_available = !video_encoder_name().empty();
    PictureSender send(conn, stop, flow, ws.encoder);

    // Loop state, fresh for every run so that each run starts with a whole picture.
    bool have_prev = false;
    std::optional<Rect> dirty;  // union of areas sent since the last refinement
    double big_at = 0, last_refine = 0;
    bool refined = true;  // when false, `dirty` holds a rectangle

    while (!stop.is_set()) {
        if (video_available && read_setting(flow, &StreamSettings::codec) == "h264") return;
        const double start = wall_clock();
        const auto pace = [&] {
            const double fps = read_setting(flow, &StreamSettings::fps);
            stop.wait_for(std::max(0.0, 1.0 / fps - (wall_clock() - start)));
        };

        if (sync_desktop()) capture.reopen();
        const platform::CaptureResult result = capture.grab(ws.capture);
        if (result == platform::CaptureResult::failed) {
            stop.wait_for(CAPTURE_RETRY);
            forget_desktop();
            continue;
        }
        if (result == platform::CaptureResult::changed) {
            bgra_to_rgb(ws.capture, ws.full);
            ws.have_full = true;
        }
        if (!ws.have_full) {  // nothing captured yet to show
            pace();
            continue;
        }

        // The stream picture. An unchanged capture at the size of `prev`
        // is `prev`: no conversion, no difference, no encoding.
        const double scale = read_setting(flow, &StreamSettings::scale);
        const bool downscaled = scale < 1.0;
        const int width = scaled_length(ws.full.width, scale), height = scaled_length(ws.full.height, scale);
        const bool same_size = have_prev && ws.prev.width == width && ws.prev.height == height;
        const bool same_as_prev = same_size && result == platform::CaptureResult::unchanged;
        const RgbPicture* picture = &ws.full;
        if (same_as_prev) {
            picture = &ws.prev;
        } else if (downscaled) {
            ws.box.scale(ws.full, width, height, ws.scaled);
            picture = &ws.scaled;
        }

        wait_for_flow(flow, stop);
        const int quality = read_setting(flow, &StreamSettings::quality);
        const int sub = read_setting(flow, &StreamSettings::sub);

        if (!same_size) {
            if (!send.whole(*picture, quality, sub)) return;
            ws.prev = *picture;
            have_prev = true;
            big_at = start;
            refined = false;
            dirty = Rect{0, 0, width, height};
        } else if (!same_as_prev) {
            if (const auto box = diff_bbox(*picture, ws.prev)) {
                if (!send.rect(*picture, *box, quality, sub)) return;
                copy_rect(*picture, ws.prev, *box);  // outside the box they are equal already
                refined = false;
                dirty = dirty ? unite(*dirty, *box) : *box;
                if (is_big_change(*box, width, height)) big_at = start;
            }
        }

        if (refinement_due(refined, start, big_at, last_refine)) {
            const RgbPicture* fine = picture;
            if (downscaled) {
                ws.lanczos.scale(ws.full, width, height, ws.resized);
                unsharp_mask(ws.resized, ws.refined);
                fine = &ws.refined;
            }
            if (!send.rect(*fine, *dirty, REFINE_QUALITY, SUB_444)) return;
            dirty.reset();
            last_refine = start;
            refined = true;
        }
        pace();
    }
}

void stream(LockedConn& conn, StopEvent& stop, Flow& flow) {
    try {
        StreamWorkspace ws;  // one encoder and one set of buffers for the thread's life
        while (!stop.is_set()) stream_frames(conn, stop, flow, ws);
    } catch (const std::exception& e) {
        // Encoder or capture trouble ends the picture stream only; input,
        // clipboard and files go on.
        log("streaming stopped: " + std::string(e.what()));
    }
}

std::string video_encoder_name() { return ""; }

}  // namespace orvane::agent
