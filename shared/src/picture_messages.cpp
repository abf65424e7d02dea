#include "orvane/picture_messages.h"

#include <cstring>

namespace orvane {

void PictureDecoder::decode_frame(const Bytes& payload, RgbPicture& out) {
    jpeg_.decode_into(payload.data(), payload.size(), out);
}

void PictureDecoder::decode_frame(const Bytes& payload, Rgb32Picture& out) {
    jpeg_.decode_into(payload.data(), payload.size(), out);
}

DecodedRect PictureDecoder::decode_rect(const Bytes& payload) {
    DecodedRect rect;
    rect.header = parse_rect_header(payload);
    jpeg_.decode_into(payload.data() + RECT_HEADER_SIZE, payload.size() - RECT_HEADER_SIZE, rect.pixels);
    return rect;
}

void PictureDecoder::decode_rect(const Bytes& payload, DecodedRect32& out) {
    out.header = parse_rect_header(payload);
    jpeg_.decode_into(payload.data() + RECT_HEADER_SIZE, payload.size() - RECT_HEADER_SIZE, out.pixels);
}

namespace {

template <class Picture>
bool paste(Picture& picture, const BasicDecodedRect<Picture>& rect) {
    const RectHeader& h = rect.header;
    if (picture.empty() || picture.width != h.picture_w || picture.height != h.picture_h) return false;
    if (h.x + rect.pixels.width > picture.width || h.y + rect.pixels.height > picture.height) return false;
    const std::size_t offset = static_cast<std::size_t>(h.x) * (picture.stride() / picture.width);
    for (int y = 0; y < rect.pixels.height; ++y)
        std::memcpy(picture.row(h.y + y) + offset, rect.pixels.row(y), rect.pixels.stride());
    return true;
}

}  // namespace

bool paste_rect(RgbPicture& picture, const DecodedRect& rect) { return paste(picture, rect); }
bool paste_rect(Rgb32Picture& picture, const DecodedRect32& rect) { return paste(picture, rect); }

}  // namespace orvane
