// The JPEG side of the picture loop. Runs on the session's streaming thread
// (see frame_source.h for what it shares with the session's other threads);
// the loop state and the workspace belong to this thread alone.
#include "orvane/agent/jpeg_stream.h"

#include <optional>

#include "orvane/agent/streaming.h"
#include "orvane/protocol.h"

namespace orvane::agent {

namespace {

class JpegCodec : public PictureCodec {
public:
    explicit JpegCodec(JpegWorkspace& ws) : ws_(ws) {}

    bool wanted(FrameSource& source) override {
        return streamed_codec(source.setting(&StreamSettings::codec)) == Codec::jpeg;
    }

    bool prepare(FrameSource& source, Grab grab) override {
        if (!source.has_screen()) return false;  // nothing captured yet to show
        if (grab == Grab::changed || !converted_) {
            convert(source);
            full_changed_ = true;
        } else {
            full_changed_ = false;
        }

        // The stream picture. An unchanged screen at the size of `prev`
        // is `prev`: no conversion, no difference, no encoding.
        const double scale = source.setting(&StreamSettings::scale);
        downscaled_ = scale < 1.0;
        width_ = scaled_length(ws_.full.width, scale);
        height_ = scaled_length(ws_.full.height, scale);
        same_size_ = have_prev_ && ws_.prev.width == width_ && ws_.prev.height == height_;
        same_as_prev_ = same_size_ && !full_changed_;
        picture_ = &ws_.full;
        if (same_as_prev_) {
            picture_ = &ws_.prev;
        } else if (downscaled_) {
            ws_.box.scale(ws_.full, width_, height_, ws_.scaled);
            picture_ = &ws_.scaled;
        }
        return true;
    }

    int max_inflight() const override { return MAX_INFLIGHT; }

    bool send(FrameSource& source, bool& sent) override {
        const double start = source.start();
        const int quality = source.setting(&StreamSettings::quality);
        const int sub = source.setting(&StreamSettings::sub);

        if (!same_size_) {
            if (!send_whole(source, *picture_, quality, sub)) return false;
            sent = true;
            ws_.prev = *picture_;
            have_prev_ = true;
            big_at_ = start;
            refined_ = false;
            dirty_ = Rect{0, 0, width_, height_};
        } else if (!same_as_prev_) {
            // `prev` is the screen before this grab: the capture's own
            // comparison finds the box, within the parts it reported.
            const auto box = parts_known_ && !downscaled_ ? source.change_box() : diff_bbox(*picture_, ws_.prev);
            if (box) {
                if (!send_rect(source, *picture_, *box, quality, sub)) return false;
                sent = true;
                copy_rect(*picture_, ws_.prev, *box);  // outside the box they are equal already
                refined_ = false;
                dirty_ = dirty_ ? unite(*dirty_, *box) : *box;
                if (is_big_change(*box, width_, height_)) big_at_ = start;
            }
        }

        if (refinement_due(refined_, start, big_at_, last_refine_)) {
            const RgbPicture* fine = picture_;
            if (downscaled_) {
                ws_.lanczos.scale(ws_.full, width_, height_, ws_.resized);
                unsharp_mask(ws_.resized, ws_.refined);
                fine = &ws_.refined;
            }
            if (!send_rect(source, *fine, *dirty_, REFINE_QUALITY, SUB_444)) return false;
            sent = true;
            dirty_.reset();
            last_refine_ = start;
            refined_ = true;
        }
        return true;
    }

private:
    // The screen may have been changed by the other path since this run's
    // last conversion, so each run's first conversion is whole; after it,
    // `full` is the screen before this grab, and only the parts the capture
    // reports changed are converted.
    void convert(const FrameSource& source) {
        const platform::BgraPicture& screen = source.screen();
        const auto& parts = source.changed_parts();
        parts_known_ = converted_ && !parts.empty() && ws_.full.width == screen.width && ws_.full.height == screen.height;
        if (parts_known_) {
            for (const platform::MonitorRect& p : parts)
                bgra_area_into_rgb(screen, {p.left, p.top, p.left + p.width, p.top + p.height}, ws_.full);
        } else {
            bgra_to_rgb(screen, ws_.full);
        }
        converted_ = true;
    }

    bool send_whole(FrameSource& source, const RgbPicture& picture, int quality, int sub) {
        return source.send(MSG_FRAME, ws_.encoder.encode(view(picture), quality, sub));
    }

    bool send_rect(FrameSource& source, const RgbPicture& picture, const Rect& area, int quality, int sub) {
        const auto payload = ws_.encoder.encode(view(picture, area), quality, sub, RECT_HEADER_SIZE);
        const RectHeader header{static_cast<std::uint16_t>(area.left), static_cast<std::uint16_t>(area.top),
                                static_cast<std::uint16_t>(picture.width),
                                static_cast<std::uint16_t>(picture.height)};
        write_rect_header(payload.data(), header);
        return source.send(MSG_RECT, payload);
    }

    JpegWorkspace& ws_;
    bool converted_ = false;
    bool parts_known_ = false;  // the last conversion took only the capture's changed parts

    // Loop state, fresh for every run so that each run starts with a whole picture.
    bool have_prev_ = false;
    std::optional<Rect> dirty_;  // union of areas sent since the last refinement
    double big_at_ = 0, last_refine_ = 0;
    bool refined_ = true;  // when false, `dirty_` holds a rectangle

    // This iteration's stream picture.
    bool full_changed_ = false, downscaled_ = false, same_size_ = false, same_as_prev_ = false;
    int width_ = 0, height_ = 0;
    const RgbPicture* picture_ = nullptr;
};

}  // namespace

StreamWorkspace::StreamWorkspace() : jpeg(std::make_unique<JpegWorkspace>()) {}
StreamWorkspace::~StreamWorkspace() = default;

std::unique_ptr<PictureCodec> make_jpeg_codec(JpegWorkspace& ws) { return std::make_unique<JpegCodec>(ws); }

void stream_frames(LockedConn& conn, StopEvent& stop, Flow& flow, StreamWorkspace& ws, StreamClock& clock) {
    stream_codec(Codec::jpeg, conn, stop, flow, ws, clock);
}

}  // namespace orvane::agent
