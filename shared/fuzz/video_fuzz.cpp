// Fuzzes the viewer's H.264 path: framed MSG_VIDEO payloads (a 4-byte size
// header, which the viewer does not use, then an Annex B packet) through
// the shared decoder the way the receive thread drives it: a packet that
// cannot be decoded drops the decoder and the next packet starts a new one.
// Every picture that comes out is whole. Picture sizes are not capped here:
// what a stream's headers make the decoder allocate is part of the test.
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz_support.h"
#include "orvane/protocol.h"
#include "orvane/video_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);  // broken streams are the point; their complaints are noise
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<orvane::H264Decoder> decoder;
    orvane::fuzz::for_each_message(data, size, [&](const orvane::Message& m) {
        if (m.type != orvane::MSG_VIDEO) return;
        try {
            if (!decoder) decoder = std::make_unique<orvane::H264Decoder>();
            orvane::parse_video_header(m.payload);
            const std::size_t head = orvane::VIDEO_HEADER_SIZE;
            decoder->decode(m.payload.data() + head, m.payload.size() - head, [](orvane::RgbPicture& picture) {
                if (picture.empty() ||
                    picture.pixels.size() != picture.stride() * static_cast<std::size_t>(picture.height))
                    __builtin_trap();
            });
        } catch (const orvane::ValueError&) {
            decoder.reset();
        }
    });
    return 0;
}
