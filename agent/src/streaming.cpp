#include "orvane/agent/streaming.h"
// Filled in by the streaming work.
namespace orvane::agent {
void stream(LockedConn&, StopEvent& stop, Flow&) { stop.wait_for(1e9); }
void stream_frames(LockedConn&, StopEvent&, Flow&) {}
std::string video_encoder_name() { return ""; }
}  // namespace orvane::agent
