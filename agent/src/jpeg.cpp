// TurboJPEG handles wrapped so that each is destroyed with its owner.
#include "orvane/agent/jpeg.h"

#include <turbojpeg.h>

#include <string>

#include "orvane/errors.h"

namespace orvane::agent {

namespace {

[[noreturn]] void fail(tjhandle handle, const char* what) {
    throw Error(std::string(what) + ": " + tjGetErrorStr2(handle));
}

tjhandle checked(tjhandle handle, const char* what) {
    if (handle == nullptr) throw Error(std::string(what) + ": " + tjGetErrorStr2(nullptr));
    return handle;
}

}  // namespace

JpegEncoder::JpegEncoder() : handle_(checked(tjInitCompress(), "JPEG encoder")) {}

JpegEncoder::~JpegEncoder() { tjDestroy(static_cast<tjhandle>(handle_)); }

std::span<std::uint8_t> JpegEncoder::encode(const RgbView& picture, int quality, int sub, std::size_t head) {
    const int samp = sub == SUB_420 ? TJSAMP_420 : TJSAMP_444;
    // Sized for the worst case up front, so the library never reallocates.
    const std::size_t need = head + tjBufSize(picture.width, picture.height, samp);
    if (buffer_.size() < need) buffer_.resize(need);
    unsigned char* out = buffer_.data() + head;
    unsigned long size = buffer_.size() - head;
    if (tjCompress2(static_cast<tjhandle>(handle_), picture.data, picture.width, static_cast<int>(picture.stride),
                    picture.height, TJPF_RGB, &out, &size, samp, quality, TJFLAG_NOREALLOC) != 0) {
        fail(static_cast<tjhandle>(handle_), "JPEG encode");
    }
    ++calls_;
    return {buffer_.data(), head + size};
}

Bytes _jpeg(const RgbPicture& picture, int quality, int sub) {
    thread_local JpegEncoder encoder;
    const auto bytes = encoder.encode(view(picture), quality, sub);
    return {bytes.begin(), bytes.end()};
}

}  // namespace orvane::agent
