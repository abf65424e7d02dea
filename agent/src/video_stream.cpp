// The H.264 side of the picture loop. Runs on the session's streaming
// thread (see frame_source.h for what it shares with the session's other
// threads); the encoder and the loop state belong to this thread alone.
#include "orvane/agent/video_stream.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "orvane/agent/streaming.h"
#include "orvane/agent/video_encoder.h"
#include "orvane/protocol.h"

namespace orvane::agent {

namespace {

// What an open encoder was opened for; any difference opens a new one.
struct EncoderKey {
    int width = 0, height = 0;
    std::string pixel_format;
    int quality = 0;
    bool operator==(const EncoderKey&) const = default;
};

class VideoCodec : public PictureCodec {
public:
    explicit VideoCodec(double t0) : encoder_name_(video_encoder_name()), t0_(t0) {}

    bool wanted(FrameSource& source) override { return source.setting(&StreamSettings::codec) == Codec::h264; }

    void desktop_changed() override { fresh_ = true; }

    bool prepare(FrameSource& source, Grab grab) override {
        if (!source.has_screen()) return false;  // nothing captured yet to show
        // Static-screen test: the first picture of a run, or after a
        // desktop change, counts as a change.
        if (grab == Grab::changed || fresh_) {
            settle_ = 0;
            fresh_ = false;
        } else {
            ++settle_;
        }
        {
            std::lock_guard lock(source.flow().mutex);
            want_key_ = source.flow().settings.need_key;
            source.flow().settings.need_key = false;
        }
        if (settle_ > SETTLE_FRAMES && !want_key_ && encoder_) return false;

        const StreamSettings s = source.settings();
        const platform::BgraPicture& screen = source.screen();
        const EncoderKey key{video_length(screen.width, s.scale), video_length(screen.height, s.scale),
                             video_pixel_format(s.sub, encoder_name_), s.quality};
        if (!encoder_ || key != current_) {
            encoder_.reset();  // dropped without draining
            encoder_ = _open_encoder(encoder_name_, key.width, key.height, key.pixel_format, key.quality);
            current_ = key;
            want_key_ = true;
        }
        return true;
    }

    int max_inflight() const override { return MAX_VIDEO_INFLIGHT; }

    bool send(FrameSource& source, bool& sent) override {
        // Milliseconds since entry plus the frames before this one, so two
        // frames in the same millisecond still get rising timestamps.
        const auto pts = static_cast<std::int64_t>(std::trunc((source.now() - t0_) * 1000)) + frames_;
        ++frames_;
        const VideoHeader header{static_cast<std::uint16_t>(current_.width),
                                 static_cast<std::uint16_t>(current_.height)};
        bool ok = true;
        encoder_->encode(source.screen(), pts, want_key_, [&](std::span<const std::uint8_t> packet) {
            if (!ok) return;  // the connection is gone; the rest goes nowhere
            ok = source.send(MSG_VIDEO, make_video_payload(header, packet.data(), packet.size()));
            sent = sent || ok;
        });
        return ok;
    }

private:
    const std::string encoder_name_;
    const double t0_;
    std::unique_ptr<VideoEncoder> encoder_;
    EncoderKey current_;
    bool fresh_ = true;  // no capture seen yet in this run, or since a desktop change
    int settle_ = 0;     // identical captures in a row
    bool want_key_ = false;
    std::int64_t frames_ = 0;
};

}  // namespace

int video_length(int length, double scale) {
    const auto scaled = static_cast<long long>(std::trunc(length * scale));
    return static_cast<int>(std::max<long long>(MIN_VIDEO_SIDE, scaled - scaled % 2));
}

std::string video_pixel_format(int sub, const std::string& encoder) {
    return sub == SUB_444 && encoder == ENCODER_X264 ? PIX_YUV444 : PIX_YUV420;
}

std::unique_ptr<PictureCodec> make_video_codec(double t0) { return std::make_unique<VideoCodec>(t0); }

void stream_video(LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws, StreamClock& clock) {
    stream_codec(Codec::h264, conn, stop, flow, ws, clock);
}

}  // namespace orvane::agent
