// The H.264 picture path: the screen as one video stream, each packet in
// its own MSG_VIDEO, a key frame whenever a new encoder opens or the
// viewer asks for one, and nothing encoded once the screen has been still
// for a while.
#pragma once

#include <memory>
#include <string>

#include "orvane/agent/frame_source.h"
#include "orvane/agent/stream_workspace.h"

namespace orvane::agent {

// Identical captures in a row that are still encoded; from the next one on
// a still screen costs no encoding until it changes or a key frame is asked.
inline constexpr int SETTLE_FRAMES = 12;
// Fewer than this many unacknowledged video messages before encoding.
inline constexpr int MAX_VIDEO_INFLIGHT = 3;
// The smallest picture side the encoders are given.
inline constexpr int MIN_VIDEO_SIDE = 64;

// trunc(length × scale) rounded down to even, at least MIN_VIDEO_SIDE.
int video_length(int length, double scale);

// "yuv444p" for full chroma (`sub` 0) on libx264, else "yuv420p".
std::string video_pixel_format(int sub, const std::string& encoder);

// The H.264 side of the picture loop; timestamps count from `t0`.
std::unique_ptr<PictureCodec> make_video_codec(double t0);

// The H.264 loop, timed by `clock`. Returns when `stop` is set, when the
// codec setting no longer asks for H.264, or after a failed send (which sets
// `stop`). Throws Error when the encoder cannot be opened, converts or
// encodes: the caller falls back to JPEG.
void stream_video(LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws,
                  StreamClock& clock = real_stream_clock());

}  // namespace orvane::agent
