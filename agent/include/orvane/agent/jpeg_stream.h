// The JPEG picture path: whole pictures, changed rectangles and delayed
// high-quality refinements, with the decisions it takes each iteration
// named on their own.
#pragma once

#include <memory>

#include "orvane/agent/frame_source.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/agent/stream_workspace.h"

namespace orvane::agent {

// Seconds a whole picture or big change must be old, and seconds since the
// last refinement, before a refinement goes out; its JPEG settings.
inline constexpr double REFINE_SETTLE = 0.4;
inline constexpr double REFINE_EVERY = 1.0;
inline constexpr int REFINE_QUALITY = 95;
// Fewer than this many unacknowledged pictures before a new one is encoded.
inline constexpr int MAX_INFLIGHT = 2;

// A change is big when its box covers strictly more than 5 % of the picture.
inline bool is_big_change(const Rect& box, int width, int height) {
    return box.area() * 20 > static_cast<long long>(width) * height;
}

// Whether the iteration that started at `start` sends a refinement.
inline bool refinement_due(bool refined, double start, double big_at, double last_refine) {
    return !refined && start - big_at > REFINE_SETTLE && start - last_refine > REFINE_EVERY;
}

// What the JPEG path keeps between frames and between its runs: the last
// capture as RGB, the picture last sent, scratch pictures, scalers and the
// JPEG encoder, so that a new run allocates nothing.
struct JpegWorkspace {
    RgbPicture full;    // the screen as RGB
    RgbPicture scaled;  // box-downscaled stream picture
    RgbPicture prev;    // the stream picture last sent
    RgbPicture resized, refined;
    BoxScaler box;
    LanczosScaler lanczos;
    JpegEncoder encoder;
};

// The JPEG side of the picture loop, working in `ws`.
std::unique_ptr<PictureCodec> make_jpeg_codec(JpegWorkspace& ws);

// The JPEG loop. Returns when `stop` is set, when the video path is
// selected, or after a failed send (which sets `stop`). Each run starts
// with a whole picture.
void stream_frames(LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws,
                   StreamClock& clock = real_stream_clock());

}  // namespace orvane::agent
