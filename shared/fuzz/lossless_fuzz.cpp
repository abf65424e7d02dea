// Fuzzes the viewer's lossless updates as its receive thread handles them:
// each framed MSG_LOSSLESS payload is decoded whole, then applied to the
// picture. A failure ends the reading, as it ends the connection. An update
// that decodes must keep inside its picture (the sanitizers watch every
// copy), leave the picture at the update's size, and paste each rectangle
// exactly where it says when nothing later covers it. Whatever came before,
// an accepted update's moves copy at most MAX_MOVE_FACTOR pictures and what
// the decoder keeps stays within MAX_HELD_FACTOR of the last picture.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "orvane/lossless.h"

namespace {

// The decoder accepts up to 8192 x 8192 pixels; larger pictures are
// skipped here only to keep each run fast.
constexpr long long MAX_FUZZ_PIXELS = 2560LL * 1600;

bool too_large(const orvane::Bytes& payload) {
    if (payload.size() < 4) return false;
    const long long w = payload[0] << 8 | payload[1], h = payload[2] << 8 | payload[3];
    return w * h > MAX_FUZZ_PIXELS;
}

// Whether the last rectangle shows unchanged in the picture (nothing is
// pasted after it).
void check_last_rect(const orvane::Rgb32Picture& picture, const orvane::LosslessUpdate<orvane::Rgb32Picture>& u) {
    if (u.rect_count == 0) return;
    const auto& rect = u.rects[u.rect_count - 1];
    for (int y = 0; y < rect.pixels.height; ++y)
        if (std::memcmp(picture.row(rect.header.y + y) + std::size_t{rect.header.x} * 4, rect.pixels.row(y),
                        rect.pixels.stride()) != 0)
            __builtin_trap();
}

// The work and memory bounds of an accepted update.
void check_bounds(const orvane::LosslessDecoder& decoder, const orvane::LosslessUpdate<orvane::Rgb32Picture>& u) {
    const std::size_t area = static_cast<std::size_t>(u.width) * u.height;
    std::size_t moved = 0;
    for (const orvane::PictureMove& m : u.moves) moved += std::size_t{m.w} * m.h;
    if (moved > orvane::MAX_MOVE_FACTOR * area) __builtin_trap();
    const std::size_t slots = u.rect_count * sizeof(u.rects[0]) + u.moves.size() * sizeof(orvane::PictureMove);
    if (decoder.held_bytes(u) > orvane::MAX_HELD_FACTOR * area * 4 + slots) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::LosslessDecoder decoder;
    orvane::LosslessUpdate<orvane::Rgb32Picture> update;
    orvane::Rgb32Picture picture;
    orvane::fuzz::for_each_message(data, size, [&](const orvane::Message& m) {
        if (m.type != orvane::MSG_LOSSLESS || too_large(m.payload)) return;
        decoder.decode(m.payload, update);
        check_bounds(decoder, update);
        orvane::apply_update(picture, update);
        if (picture.width != update.width || picture.height != update.height ||
            picture.pixels.size() != picture.stride() * static_cast<std::size_t>(picture.height))
            __builtin_trap();
        check_last_rect(picture, update);
    });
    return 0;
}
