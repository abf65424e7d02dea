#include "orvane/codec_support.h"

#include "orvane/video_decoder.h"

namespace orvane {

bool can_decode(Codec codec) {
    switch (codec) {
        case Codec::jpeg:
            return true;
        case Codec::h264:
            return H264Decoder::available();
        case Codec::lossless:
#ifdef ORVANE_LOSSLESS
            return true;
#else
            return false;
#endif
    }
    return false;
}

}  // namespace orvane
