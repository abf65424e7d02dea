// Which picture codecs this build of the viewer side can decode.
#pragma once

#include "orvane/protocol.h"

namespace orvane {

// JPEG always; H.264 when FFmpeg has its decoder; lossless updates when
// the build has zstd.
bool can_decode(Codec codec);

}  // namespace orvane
