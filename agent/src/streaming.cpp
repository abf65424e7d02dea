// The session's streaming thread: runs the picture loop of whichever codec
// the viewer's codec setting and this machine's encoders allow, and
// switches whenever a loop returns because its codec is no longer wanted.
#include "orvane/agent/streaming.h"

#include "orvane/agent/files.h"
#include "orvane/agent/jpeg_stream.h"
#ifdef ORVANE_LOSSLESS
#include "orvane/agent/lossless_stream.h"
#endif
#include "orvane/agent/video_encoder.h"
#include "orvane/agent/video_stream.h"

namespace orvane::agent {

namespace {

Codec asked_codec(Flow& flow) {
    std::lock_guard lock(flow.mutex);
    return flow.settings.codec;
}

}  // namespace

bool can_encode(Codec codec) {
    switch (codec) {
        case Codec::jpeg:
            return true;
        case Codec::h264:
            return !video_encoder_name().empty();
        case Codec::lossless:
#ifdef ORVANE_LOSSLESS
            return true;
#else
            return false;
#endif
    }
    return false;
}

Codec streamed_codec(Codec asked) { return can_encode(asked) ? asked : Codec::jpeg; }

std::vector<std::string> encodable_codec_features() { return codec_features(can_encode); }

std::unique_ptr<PictureCodec> make_picture_codec(Codec codec, FrameSource& source, StreamWorkspace& ws) {
    switch (codec) {
        case Codec::jpeg:
            return make_jpeg_codec(*ws.jpeg);
        case Codec::h264:
            return make_video_codec(source.now());
        case Codec::lossless:
#ifdef ORVANE_LOSSLESS
            return make_lossless_codec();
#else
            break;  // never streamed: can_encode says no
#endif
    }
    return make_jpeg_codec(*ws.jpeg);
}

void stream_codec(Codec codec, LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws,
                  StreamClock& clock) {
    FrameSource source(conn, stop, flow, ws.screen, clock);
    const std::unique_ptr<PictureCodec> picture_codec = make_picture_codec(codec, source, ws);
    run_picture_loop(source, *picture_codec);
}

void stream(LockedConn& conn, StopEvent& stop, Flow& flow, StreamClock& clock) {
    try {
        StreamWorkspace ws;  // one set of buffers and one JPEG encoder for the thread's life
        while (!stop.is_set()) {
            const Codec codec = streamed_codec(asked_codec(flow));
            if (codec == Codec::jpeg) {
                stream_codec(codec, conn, stop, flow, ws, clock);
                continue;
            }
            try {
                stream_codec(codec, conn, stop, flow, ws, clock);
            } catch (const std::exception& e) {
                // JPEG until the viewer asks for video again.
                log(std::string(codec == Codec::h264 ? "video" : codec_name(codec)) + " stream error: " + e.what() +
                    "; falling back to JPEG");
                std::lock_guard lock(flow.mutex);
                flow.settings.codec = Codec::jpeg;
            }
        }
    } catch (const std::exception& e) {
        // Encoder or capture trouble ends the picture stream only; input,
        // clipboard and files go on.
        log("streaming stopped: " + std::string(e.what()));
    }
}

}  // namespace orvane::agent
