// JPEG decoding through the TurboJPEG library. One decoder per thread; it
// owns its library handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvane/picture.h"

namespace orvane {

// Largest picture a decoder accepts: picture headers carry 16-bit sides,
// and a few header bytes must not make a receiver allocate gigabytes
// (8192 x 8192 covers every monitor, 8K included).
inline constexpr int MAX_PICTURE_SIDE = 65535;
inline constexpr long long MAX_PICTURE_PIXELS = 8192LL * 8192LL;

struct JpegHeader {
    int width = 0, height = 0;
    int sub = -1;  // TurboJPEG subsampling code (TJSAMP_444 = 0, TJSAMP_420 = 2, ...)
};

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // All throw ValueError for data that is not a readable JPEG.
    JpegHeader header(const std::uint8_t* data, std::size_t size);
    RgbPicture decode(const std::uint8_t* data, std::size_t size);
    // Decodes into `out`, reusing its buffer when it is large enough: RGB
    // for image work, or the display's 32-bit form for a viewer.
    void decode_into(const std::uint8_t* data, std::size_t size, RgbPicture& out);
    void decode_into(const std::uint8_t* data, std::size_t size, Rgb32Picture& out);

private:
    template <class Picture>
    void decode_as(const std::uint8_t* data, std::size_t size, Picture& out, int pixel_format);

    void* handle_;  // tjhandle
};

}  // namespace orvane
