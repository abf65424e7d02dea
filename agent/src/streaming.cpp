// The session's streaming thread: runs the JPEG or the H.264 loop, whichever
// the viewer's codec setting and this machine's encoders allow, and switches
// whenever a loop returns because its codec is no longer wanted.
#include "orvane/agent/streaming.h"

#include "orvane/agent/files.h"
#include "orvane/agent/jpeg_stream.h"
#include "orvane/agent/video_encoder.h"
#include "orvane/agent/video_stream.h"

namespace orvane::agent {

namespace {

bool video_selected(Flow& flow) {
    std::lock_guard lock(flow.mutex);
    return flow.settings.codec == "h264";
}

}  // namespace

void stream(LockedConn& conn, StopEvent& stop, Flow& flow, StreamClock& clock) {
    try {
        StreamWorkspace ws;  // one set of buffers and one JPEG encoder for the thread's life
        while (!stop.is_set()) {
            if (!video_selected(flow) || video_encoder_name().empty()) {
                stream_frames(conn, stop, flow, ws, clock);
                continue;
            }
            try {
                stream_video(conn, stop, flow, ws, clock);
            } catch (const std::exception& e) {
                // JPEG until the viewer asks for video again.
                log("video stream error: " + std::string(e.what()) + "; falling back to JPEG");
                std::lock_guard lock(flow.mutex);
                flow.settings.codec = "jpeg";
            }
        }
    } catch (const std::exception& e) {
        // Encoder or capture trouble ends the picture stream only; input,
        // clipboard and files go on.
        log("streaming stopped: " + std::string(e.what()));
    }
}

}  // namespace orvane::agent
