// H.264 decoding of MSG_VIDEO packets with FFmpeg's "h264" decoder (slice
// threading), each picture converted at its own size to RGB or to the
// display's 32-bit form. One decoder per receiving thread.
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
    // The same with pictures in the display's form (B, G, R, 255).
    void decode(const std::uint8_t* data, std::size_t size, const std::function<void(Rgb32Picture&)>& picture);

private:
    // Feeds the packet; calls `each` once per picture that comes out.
    void decode_packet(const std::uint8_t* data, std::size_t size, const std::function<void()>& each);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane
