// The session's picture stream.
#pragma once

#include "orvane/agent/session_state.h"
#include "orvane/agent/stream_clock.h"
#include "orvane/locked_conn.h"

namespace orvane::agent {

// Codec dispatcher, run on the session's streaming thread until `stop` is
// set: the H.264 loop while the viewer asks for "h264" and an encoder
// exists, the JPEG loop otherwise. A failing video loop logs
// "video stream error: {reason}; falling back to JPEG" and sets the codec
// setting to "jpeg". Both loops run on `clock`.
void stream(LockedConn& conn, StopEvent& stop, Flow& flow, StreamClock& clock = real_stream_clock());

}  // namespace orvane::agent
