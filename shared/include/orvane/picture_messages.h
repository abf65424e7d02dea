// Turning MSG_FRAME and MSG_RECT payloads into pictures: a whole picture
// replaces the current one, a rectangle is pasted into it when it belongs
// to a picture of the current size.
#pragma once

#include "orvane/framing.h"
#include "orvane/jpeg_decoder.h"
#include "orvane/picture.h"
#include "orvane/protocol.h"

namespace orvane {

template <class Picture>
struct BasicDecodedRect {
    RectHeader header;
    Picture pixels;
};
using DecodedRect = BasicDecodedRect<RgbPicture>;
using DecodedRect32 = BasicDecodedRect<Rgb32Picture>;

// Keeps one JPEG decoder; one per receiving thread. Both calls throw
// ValueError for a payload that is not a readable picture.
class PictureDecoder {
public:
    // Decodes a MSG_FRAME payload into `out`, reusing its buffer.
    void decode_frame(const Bytes& payload, RgbPicture& out);
    void decode_frame(const Bytes& payload, Rgb32Picture& out);
    DecodedRect decode_rect(const Bytes& payload);
    // A MSG_RECT payload into `out` in the display's form, reusing its buffer.
    void decode_rect(const Bytes& payload, DecodedRect32& out);

private:
    JpegDecoder jpeg_;
};

// Pastes the rectangle at its place when `picture` has the size the
// rectangle belongs to and the rectangle lies inside it; returns whether
// it did.
bool paste_rect(RgbPicture& picture, const DecodedRect& rect);
bool paste_rect(Rgb32Picture& picture, const DecodedRect32& rect);

}  // namespace orvane
