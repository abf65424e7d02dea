// Pieces of the JPEG streaming loop that are worth naming on their own: the
// decisions it takes each iteration, and the per-thread workspace of
// buffers, scalers and the encoder that survive from one run of the loop to
// the next.
#pragma once

#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/agent/session_state.h"
#include "orvane/xfer.h"

namespace orvane::agent {

// Seconds a whole picture or big change must be old, and seconds since the
// last refinement, before a refinement goes out; its JPEG settings.
inline constexpr double REFINE_SETTLE = 0.4;
inline constexpr double REFINE_EVERY = 1.0;
inline constexpr int REFINE_QUALITY = 95;
// At most this many unacknowledged pictures before the loop waits, and the
// longest it waits.
inline constexpr int MAX_INFLIGHT = 2;
inline constexpr double FLOW_WAIT = 1.0;
// Pause after a failed capture.
inline constexpr double CAPTURE_RETRY = 0.3;

// A change is big when its box covers strictly more than 5 % of the picture.
inline bool is_big_change(const Rect& box, int width, int height) {
    return box.area() * 20 > static_cast<long long>(width) * height;
}

// Whether the iteration that started at `start` sends a refinement.
inline bool refinement_due(bool refined, double start, double big_at, double last_refine) {
    return !refined && start - big_at > REFINE_SETTLE && start - last_refine > REFINE_EVERY;
}

// Everything one streaming thread keeps between frames and between runs of
// stream_frames: the last full picture, the picture last sent, scratch
// pictures, scalers and the JPEG encoder.
struct StreamWorkspace {
    platform::BgraPicture capture;
    RgbPicture full;        // last capture as RGB
    bool have_full = false;
    RgbPicture scaled;      // box-downscaled stream picture
    RgbPicture prev;        // the stream picture last sent
    RgbPicture resized, refined;
    BoxScaler box;
    LanczosScaler lanczos;
    JpegEncoder encoder;
};

// The JPEG loop: whole pictures, changed rectangles and refinements, paced
// to the fps setting and limited by flow control. Returns when `stop` is
// set, when the video path is selected, or after a failed send (which sets
// `stop`). The workspace is the caller's (the dispatcher keeps one per
// streaming thread), so a new run allocates nothing.
void stream_frames(LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws);

}  // namespace orvane::agent
