// The lossless picture path: each changed area of the screen is sent
// exactly (palette or plain pixels, zstd-compressed), photographic blocks as
// JPEG and again exactly once they have been still for a moment, and
// scrolled content as moves of what the viewer already shows.
#pragma once

#include <memory>

#include "orvane/agent/frame_source.h"

namespace orvane::agent {

// Seconds a block sent as JPEG must stay unchanged before it is sent exactly.
inline constexpr double EXACT_SETTLE = 0.4;
// Seconds a scrolling screen is given, from the first sign of a change, to
// draw the rest of its step before it is captured.
inline constexpr double SCROLL_STEP_TIME = 0.015;

std::unique_ptr<PictureCodec> make_lossless_codec();

}  // namespace orvane::agent
