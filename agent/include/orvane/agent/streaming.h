// The session's picture stream.
#pragma once

#include <string>

#include "orvane/agent/session_state.h"
#include "orvane/xfer.h"

namespace orvane::agent {

// Codec dispatcher, run on the session's streaming thread until `stop` is
// set. Until a video path exists it runs the JPEG loop again whenever it
// returns.
void stream(LockedConn& conn, StopEvent& stop, Flow& flow);

// Name of a working H.264 encoder, or "" when there is none.
std::string video_encoder_name();

}  // namespace orvane::agent
