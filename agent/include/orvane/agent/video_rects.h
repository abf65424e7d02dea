// The form in which a small change goes out over the last video picture:
// one rectangle message that the viewer pastes into the picture it shows,
// until the next video picture replaces the whole. Today that is a JPEG
// rectangle (MSG_RECT) at the stream's quality and subsampling; this is the
// one place that chooses the form. Belongs to one streaming thread.
#pragma once

#include "orvane/agent/frame_source.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"

namespace orvane::agent {

class VideoRects {
public:
    // Sends `area` of `screen` as a rectangle of a picture of the screen's
    // size. Returns false after a failed send (which has set stop).
    bool send(FrameSource& source, const platform::BgraPicture& screen, const Rect& area, int quality, int sub);

private:
    RgbPicture area_;
    JpegEncoder encoder_;
};

}  // namespace orvane::agent
