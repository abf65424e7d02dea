// BGRA captures to the planar 4:4:4 YUV an H.264 encoder takes, at the same
// size: limited-range BT.601, the matrix FFmpeg's scaler applies by default
// (and the viewer's decoder assumes), to within one step. FFmpeg's scaler
// has no fast path for this pair of formats; this plain loop is vectorised
// and takes about a third of its time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvane/platform/screen.h"

namespace orvane::agent {

struct YuvPlanes {
    std::uint8_t* plane[3];  // Y, U (Cb), V (Cr)
    std::size_t stride[3];
};

// Converts the whole `capture` into `out`, whose planes hold at least its
// width and height.
void bgra_to_yuv444(const platform::BgraPicture& capture, const YuvPlanes& out);

}  // namespace orvane::agent
