// Which picture codecs this build of the viewer side can decode.
#pragma once

#include "orvane/protocol.h"

namespace orvane {

// JPEG always; H.264 when FFmpeg has its decoder.
bool can_decode(Codec codec);

}  // namespace orvane
