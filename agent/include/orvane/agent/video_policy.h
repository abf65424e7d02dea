// When the H.264 path encodes, for a viewer that takes rectangles over
// video (the "video-rects" feature). A viewer without it gets the fixed
// rule of video_stream.h: the change and SETTLE_FRAMES more pictures at the
// full rate.
//
//   change, big ───────────▶ picture now, then settle pictures 1, 2, 4 … 32 periods after it
//   change, small ─────────▶ rectangles over the last picture; settle pictures from
//                            FOLD_DELAY of stillness on fold them into the video
//   … sent exactly ────────▶ (lossless rectangles) nothing to fold: the ladder goes
//                            on as it was before the change
//   key frame asked ───────▶ picture now (a key frame), everything folded
//   still, nothing due ────▶ nothing: no conversion, no encoding
//
// Each change starts the ladder again, so a screen that keeps changing in
// small places (typing, a caret, a clock) costs rectangles and no video
// pictures until it pauses. Plain state of the streaming thread.
#pragma once

#include "orvane/agent/image.h"

namespace orvane::agent {

// Settle pictures after a change, the k-th (from 0) 2^k periods after it.
inline constexpr int SETTLE_STEPS = 6;
// Seconds of stillness before rectangles are folded into a video picture.
inline constexpr double FOLD_DELAY = 0.4;

// A change goes out as rectangles when its box covers at most this share
// of the picture (1/20, as a JPEG path's small change).
inline bool fits_rectangles(const Rect& box, int width, int height) {
    return box.area() * 20 <= static_cast<long long>(width) * height;
}

enum class VideoStep {
    skip,     // nothing to send
    picture,  // encode a video picture of the screen
    rects,    // send the changed area over the last video picture
};

class SettleLadder {
public:
    // A capture that differs from the last one at `now`; `small` says that
    // rectangles can carry it. `period` is 1/fps.
    VideoStep changed(double now, double period, bool small);
    // A capture identical to the last one at `now`.
    VideoStep unchanged(double now, double period);
    // The rectangles of the last change went out exactly: folding them into
    // a video picture would only blur them, so the ladder is as it was.
    void rects_were_exact() {
        changed_at_ = before_.changed_at;
        step_ = before_.step;
    }
    // A picture went out for another reason (a key frame, a new encoder):
    // the rectangles sent before it are folded in.
    void picture_sent() { unfolded_ = false; }

    // Rectangles went out since the last video picture.
    bool unfolded() const { return unfolded_; }

private:
    double changed_at_ = 0;
    int step_ = SETTLE_STEPS;  // the next settle picture; none left at SETTLE_STEPS
    bool unfolded_ = false;
    struct {
        double changed_at = 0;
        int step = SETTLE_STEPS;
    } before_;  // the ladder before the last small change
};

}  // namespace orvane::agent
