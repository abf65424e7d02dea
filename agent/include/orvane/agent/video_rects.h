// The form in which a small change goes out over the last video picture:
// one rectangle message that the viewer pastes into the picture it shows,
// until the next video picture replaces the whole. A JPEG rectangle
// (MSG_RECT) at the stream's quality and subsampling; or, for a viewer that
// asked for them, where this build has the lossless encoder and the video is
// not scaled, a lossless update (MSG_LOSSLESS) of exact rectangles, its
// photographic blocks as JPEG. This is the one place that chooses the form.
// Belongs to one streaming thread.
#pragma once

#include <memory>

#include "orvane/agent/frame_source.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"

namespace orvane::agent {

// The rectangle of a `width` × `height` picture scaled from the screen that
// covers `area` of a `screen_width` × `screen_height` screen: whole pixels,
// so it may reach a little past the area's scaled edges.
Rect scaled_cover(const Rect& area, int screen_width, int screen_height, int width, int height);

class VideoRects {
public:
    VideoRects();
    ~VideoRects();
    VideoRects(const VideoRects&) = delete;
    VideoRects& operator=(const VideoRects&) = delete;

    // Sends what the video picture of `width` × `height` shows of `area` of
    // `screen`: that area itself at the screen's size, else its scaled
    // cover, box-averaged from the screen as the video's conversion does.
    // `lossless`: the viewer takes lossless updates over video.
    // Returns false after a failed send (which has set stop).
    bool send(FrameSource& source, const platform::BgraPicture& screen, const Rect& area, int width, int height,
              int quality, int sub, bool lossless = false);

    // The last send's rectangles were all exact: the viewer now shows
    // `area` as the screen has it, and no settle picture needs to fold it.
    bool last_exact() const { return last_exact_; }

private:
    struct Lossless;  // where the build has the lossless encoder
    std::unique_ptr<Lossless> lossless_;
    RgbPicture area_, scaled_;
    BoxScaler box_;
    JpegEncoder encoder_;
    bool last_exact_ = false;
};

}  // namespace orvane::agent
