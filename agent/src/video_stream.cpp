// The H.264 side of the picture loop. Runs on the session's streaming
// thread (see frame_source.h for what it shares with the session's other
// threads); the encoder and the loop state belong to this thread alone.
#include "orvane/agent/video_stream.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "orvane/agent/streaming.h"
#include "orvane/agent/video_encoder.h"
#include "orvane/agent/video_policy.h"
#include "orvane/agent/video_rects.h"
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
        // The first picture of a run, or after a desktop change, counts as
        // a change, and it has no earlier screen the viewer holds.
        const bool changed = grab == Grab::changed || fresh_;
        const bool follows_shown = !fresh_;
        fresh_ = false;
        {
            std::lock_guard lock(source.flow().mutex);
            want_key_ = source.flow().settings.need_key;
            source.flow().settings.need_key = false;
        }
        settings_ = source.settings();
        const platform::BgraPicture& screen = source.screen();
        const EncoderKey key{video_length(screen.width, settings_.scale), video_length(screen.height, settings_.scale),
                             video_pixel_format(settings_.sub, encoder_name_), settings_.quality};
        step_ = settings_.video_rects ? ladder_step(source, key, changed, follows_shown) : fixed_step(changed);
        // A picture of a change, on the ladder, is one of a moving screen.
        moving_ = settings_.video_rects && changed && step_ == VideoStep::picture;
        if (want_key_ || !encoder_) step_ = VideoStep::picture;
        if (step_ == VideoStep::skip) return false;
        if (step_ == VideoStep::picture && (!encoder_ || key != current_)) {
            encoder_.reset();  // dropped without draining
            encoder_ = _open_encoder(encoder_name_, key.width, key.height, key.pixel_format, key.quality);
            current_ = key;
            want_key_ = true;
            holds_frames_ = false;
            crf_ = band_crf(key.quality);
        }
        return true;
    }

    int max_inflight() const override { return MAX_VIDEO_INFLIGHT; }

    bool send(FrameSource& source, bool& sent) override {
        if (step_ == VideoStep::rects) {
            sent = rects_.send(source, source.screen(), rect_, current_.width, current_.height, settings_.quality,
                               settings_.sub, settings_.lossless_rects);
            if (sent && rects_.last_exact()) ladder_.rects_were_exact();
            return sent;
        }
        // Milliseconds since entry plus the frames before this one, so two
        // frames in the same millisecond still get rising timestamps.
        const auto pts = static_cast<std::int64_t>(std::trunc((source.now() - t0_) * 1000)) + frames_;
        ++frames_;
        const VideoHeader header{static_cast<std::uint16_t>(current_.width),
                                 static_cast<std::uint16_t>(current_.height)};
        if (settings_.video_rects) {
            const int crf = band_crf(current_.quality) + (moving_ && !want_key_ ? MOTION_CRF_STEP : 0);
            if (crf != crf_) encoder_->set_crf(crf);
            crf_ = crf;
        }
        bool ok = true, packets = false;
        encoder_->encode(source.screen(), pts, want_key_, [&](std::span<const std::uint8_t> packet) {
            if (!ok) return;  // the connection is gone; the rest goes nowhere
            packets = true;
            ok = source.send(MSG_VIDEO, make_video_payload(header, packet.data(), packet.size()));
            sent = sent || ok;
        });
        // A picture still inside the encoder would come out after
        // rectangles sent now and cover them.
        if (!packets) holds_frames_ = true;
        ladder_.picture_sent();
        return ok;
    }

private:
    static int band_crf(int quality) { return std::stoi(quality_band(quality).crf); }

    // The fixed rule: the change and SETTLE_FRAMES identical captures after it.
    VideoStep fixed_step(bool changed) {
        settle_ = changed ? 0 : settle_ + 1;
        return settle_ > SETTLE_FRAMES ? VideoStep::skip : VideoStep::picture;
    }

    // The settle ladder, with small changes as rectangles when the viewer's
    // picture is the last video picture.
    VideoStep ladder_step(FrameSource& source, const EncoderKey& key, bool changed, bool follows_shown) {
        const double period = 1.0 / settings_.fps;
        if (!changed) return ladder_.unchanged(source.start(), period);
        const platform::BgraPicture& screen = source.screen();
        // (A screen smaller than the encoder's least size is shown enlarged: no rectangles.)
        const bool rects_fit = follows_shown && encoder_ && key == current_ && !holds_frames_ && !want_key_ &&
                               key.width <= screen.width && key.height <= screen.height;
        std::optional<Rect> box;
        if (rects_fit) {
            box = source.change_box();
            if (!box) return ladder_.unchanged(source.start(), period);
            rect_ = *box;
        }
        return ladder_.changed(source.start(), period, box && fits_rectangles(*box, screen.width, screen.height));
    }

    const std::string encoder_name_;
    const double t0_;
    std::unique_ptr<VideoEncoder> encoder_;
    EncoderKey current_;
    bool holds_frames_ = false;  // the open encoder kept a frame back once
    bool fresh_ = true;  // no capture seen yet in this run, or since a desktop change
    int settle_ = 0;     // identical captures in a row (the fixed rule)
    SettleLadder ladder_;
    VideoRects rects_;
    bool want_key_ = false;
    std::int64_t frames_ = 0;
    int crf_ = 0;  // the open encoder's rate factor (libx264)

    // This iteration's decision and what it works with.
    StreamSettings settings_;
    VideoStep step_ = VideoStep::skip;
    bool moving_ = false;  // a picture of a change: the motion rate factor
    Rect rect_;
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
