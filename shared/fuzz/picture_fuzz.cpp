// Fuzzes the viewer's pictures as its receive thread handles them: framed
// MSG_FRAME payloads (a whole JPEG picture) replace the current picture,
// MSG_RECT payloads (an 8-byte header, then a JPEG) are decoded and pasted
// into it. A failure ends the reading, as it ends the connection. A pasted
// rectangle must land exactly at its place and change nothing else; a
// rectangle that is not pasted changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fuzz_support.h"
#include "orvane/picture_messages.h"

namespace {

// The decoder accepts up to 8192 x 8192 pixels; pictures above a large
// screen's size are skipped here only to keep each run fast.
constexpr long long MAX_FUZZ_PIXELS = 2560LL * 1600;

// Whether the JPEG declares a picture above that size. One whose header the
// decoder refuses is left for the real decoding to refuse.
bool too_large(const std::uint8_t* jpeg, std::size_t size) {
    static orvane::JpegDecoder peek;
    try {
        const orvane::JpegHeader h = peek.header(jpeg, size);
        return static_cast<long long>(h.width) * h.height > MAX_FUZZ_PIXELS;
    } catch (const orvane::ValueError&) {
        return false;
    }
}

void check_pasted(const orvane::RgbPicture& before, const orvane::RgbPicture& after, const orvane::DecodedRect& rect) {
    const orvane::RectHeader& h = rect.header;
    const std::size_t left = std::size_t{h.x} * 3, right = left + rect.pixels.stride();
    if (after.width != before.width || after.height != before.height || right > after.stride()) __builtin_trap();
    for (int y = 0; y < after.height; ++y) {
        const std::uint8_t* now = after.row(y);
        const std::uint8_t* was = before.row(y);
        if (y < h.y || y >= h.y + rect.pixels.height) {
            if (std::memcmp(now, was, after.stride()) != 0) __builtin_trap();
            continue;
        }
        if (std::memcmp(now, was, left) != 0 || std::memcmp(now + right, was + right, after.stride() - right) != 0 ||
            std::memcmp(now + left, rect.pixels.row(y - h.y), rect.pixels.stride()) != 0)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::PictureDecoder pictures;
    orvane::RgbPicture frame, spare;
    bool has_frame = false;
    orvane::fuzz::for_each_message(data, size, [&](const orvane::Message& m) {
        if (m.type == orvane::MSG_FRAME) {
            if (too_large(m.payload.data(), m.payload.size())) return;
            pictures.decode_frame(m.payload, spare);
            std::swap(frame, spare);
            has_frame = true;
        } else if (m.type == orvane::MSG_RECT) {
            const std::size_t head = orvane::RECT_HEADER_SIZE;
            if (m.payload.size() >= head && too_large(m.payload.data() + head, m.payload.size() - head)) return;
            const orvane::DecodedRect rect = pictures.decode_rect(m.payload);
            if (!has_frame) return;
            const orvane::RgbPicture before = frame;
            if (orvane::paste_rect(frame, rect))
                check_pasted(before, frame, rect);
            else if (frame.pixels != before.pixels)
                __builtin_trap();
        }
    });
    return 0;
}
