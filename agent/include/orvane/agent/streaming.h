// The session's picture stream, and the codecs it can stream with, keyed
// by Codec: which ones this agent encodes, which one streams for what the
// viewer asked, the codec features the session info announces, and the
// picture codec for each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvane/agent/frame_source.h"
#include "orvane/agent/session_state.h"
#include "orvane/agent/stream_clock.h"
#include "orvane/agent/stream_workspace.h"
#include "orvane/locked_conn.h"
#include "orvane/protocol.h"

namespace orvane::agent {

// JPEG always; H.264 when the encoder probe found an encoder.
bool can_encode(Codec codec);

// The codec that streams while the viewer asks for `asked`: that one when
// this agent encodes it, else JPEG.
Codec streamed_codec(Codec asked);

// The announced codecs of the codec table that this agent encodes, for the
// session info's "features".
std::vector<std::string> encodable_codec_features();

// The picture codec for `codec`, fresh for one run on `source`; its
// thread-long buffers come from `ws`.
std::unique_ptr<PictureCodec> make_picture_codec(Codec codec, FrameSource& source, StreamWorkspace& ws);

// One run of `codec`'s picture loop on a new frame source: until `stop` is
// set, the codec is no longer wanted, or a send fails (which sets `stop`).
// Throws what the codec throws.
void stream_codec(Codec codec, LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws,
                  StreamClock& clock);

// Codec dispatcher, run on the session's streaming thread until `stop` is
// set: the loop of streamed_codec(the viewer's codec setting), so H.264
// while the viewer asks for it and an encoder exists, JPEG otherwise. A
// failing video loop logs "video stream error: {reason}; falling back to
// JPEG" and sets the codec setting to JPEG. All loops run on `clock`.
void stream(LockedConn& conn, StopEvent& stop, Flow& flow, StreamClock& clock = real_stream_clock());

}  // namespace orvane::agent
