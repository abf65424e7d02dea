// The session's picture stream.
#pragma once

#include <memory>

#include "orvane/agent/session_state.h"
#include "orvane/xfer.h"

namespace orvane::agent {

// Codec dispatcher, run on the session's streaming thread until `stop` is
// set. Until a video path exists it runs the JPEG loop again whenever it
// returns.
void stream(LockedConn& conn, StopEvent& stop, Flow& flow);

// The JPEG loop: whole pictures, changed rectangles and refinements, paced
// to the fps setting and limited by flow control. Returns when `stop` is
// set, when the video path is selected, or after a failed send (which sets
// `stop`).
void stream_frames(LockedConn& conn, StopEvent& stop, Flow& flow);

// Name of a working H.264 encoder, or "" when there is none.
std::string video_encoder_name();

}  // namespace orvane::agent
