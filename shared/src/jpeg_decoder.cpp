#include "orvane/jpeg_decoder.h"

#include <turbojpeg.h>

#include <string>

#include "orvane/errors.h"

namespace orvane {

namespace {

[[noreturn]] void fail(void* handle, const char* what) {
    throw ValueError(std::string(what) + ": " + tjGetErrorStr2(static_cast<tjhandle>(handle)));
}

}  // namespace

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {
    if (handle_ == nullptr) throw Error(std::string("JPEG decoder: ") + tjGetErrorStr2(nullptr));
}

JpegDecoder::~JpegDecoder() { tjDestroy(static_cast<tjhandle>(handle_)); }

JpegHeader JpegDecoder::header(const std::uint8_t* data, std::size_t size) {
    JpegHeader h;
    int colorspace = 0;
    if (size == 0 || tjDecompressHeader3(static_cast<tjhandle>(handle_), data, static_cast<unsigned long>(size),
                                         &h.width, &h.height, &h.sub, &colorspace) != 0) {
        fail(handle_, "JPEG header");
    }
    if (h.width <= 0 || h.height <= 0 || h.width > MAX_PICTURE_SIDE || h.height > MAX_PICTURE_SIDE ||
        static_cast<long long>(h.width) * h.height > MAX_PICTURE_PIXELS)
        throw ValueError("JPEG header: picture size out of range");
    return h;
}

RgbPicture JpegDecoder::decode(const std::uint8_t* data, std::size_t size) {
    RgbPicture out;
    decode_into(data, size, out);
    return out;
}

void JpegDecoder::decode_into(const std::uint8_t* data, std::size_t size, RgbPicture& out) {
    decode_as(data, size, out, TJPF_RGB);
}

// TJPF_BGRA rather than TJPF_BGRX: the fourth byte comes out as 255, which
// the display's 32-bit form needs.
void JpegDecoder::decode_into(const std::uint8_t* data, std::size_t size, Rgb32Picture& out) {
    decode_as(data, size, out, TJPF_BGRA);
}

template <class Picture>
void JpegDecoder::decode_as(const std::uint8_t* data, std::size_t size, Picture& out, int pixel_format) {
    const JpegHeader h = header(data, size);
    out.resize(h.width, h.height);
    // TJFLAG_STOPONWARNING: a truncated picture is an error, not a grey tail.
    if (tjDecompress2(static_cast<tjhandle>(handle_), data, static_cast<unsigned long>(size), out.pixels.data(),
                      h.width, static_cast<int>(out.stride()), h.height, pixel_format, TJFLAG_STOPONWARNING) != 0) {
        fail(handle_, "JPEG decode");
    }
}

}  // namespace orvane
