// H.264 decoding of MSG_VIDEO packets with FFmpeg's "h264" decoder (slice
// threading), each picture converted to RGB at its own size. One decoder per
// receiving thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "orvane/picture.h"

namespace orvane {

class H264Decoder {
public:
    // Whether this build's FFmpeg has the "h264" decoder.
    static bool available();

    H264Decoder();  // throws Error when the decoder cannot be opened
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Decodes one packet (Annex B byte stream); every picture that comes
    // out is handed to `picture`. Throws ValueError when the packet cannot
    // be decoded; the decoder should then be replaced.
    void decode(const std::uint8_t* data, std::size_t size, const std::function<void(RgbPicture&)>& picture);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane
