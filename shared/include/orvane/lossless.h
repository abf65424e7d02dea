// The lossless picture update (MSG_LOSSLESS): one message per picture that
// first moves areas the viewer already shows (a scrolled terminal) and then
// pastes rectangles, each one exact (plain pixels or a palette of up to 16
// colours, either optionally zstd-compressed) or, for photographic areas,
// a JPEG. The writer is the agent's side, the decoder the viewer's.
//
// Payload, integers big-endian:
//   u16 picture_w, u16 picture_h, u16 move_count, u16 rect_count
//   move_count × { u16 src_x, src_y, w, h, dst_x, dst_y }
//   rect_count × { u16 x, y, w, h; u8 form; u32 size; size bytes }
// A form's low bits name the encoding (LosslessForm); FORM_ZSTD marks a raw
// or palette body as one zstd frame of the plain body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "orvane/framing.h"
#include "orvane/jpeg_decoder.h"
#include "orvane/picture.h"
#include "orvane/picture_messages.h"

namespace orvane {

inline constexpr std::size_t LOSSLESS_HEADER_SIZE = 8;
inline constexpr std::size_t LOSSLESS_MOVE_SIZE = 12;
inline constexpr std::size_t LOSSLESS_RECT_HEAD_SIZE = 13;
inline constexpr int MAX_PALETTE = 16;
// All rectangles of one update together cover at most this many times the
// picture's area, so a short message cannot make a viewer decode gigabytes.
inline constexpr int MAX_COVER_FACTOR = 2;
// All moves of one update together copy at most this many times the
// picture's area (the agent's moves copy each column band once), so a short
// message cannot make a viewer copy for hours.
inline constexpr int MAX_MOVE_FACTOR = 2;
// Between updates a decoder and the update it fills keep at most this many
// times the bytes of the last update's picture (4 a pixel) in pixel buffers,
// plus one slot per move and rectangle of that update, however large earlier
// pictures and rectangles were.
inline constexpr int MAX_HELD_FACTOR = 3;
static_assert(MAX_HELD_FACTOR >= MAX_COVER_FACTOR, "an update's own rectangles fit in what is kept");

enum class LosslessForm : std::uint8_t {
    raw = 0,      // w × h × (R, G, B)
    palette = 1,  // u8 n (1..16), n × (R, G, B), then rows of packed indices
    jpeg = 2,     // one JPEG of exactly w × h
};
inline constexpr std::uint8_t FORM_ZSTD = 0x80;

// Bits per palette index for n colours: 0 for one (a fill), 1, 2 or 4.
constexpr int palette_bits(int colours) { return colours <= 1 ? 0 : colours == 2 ? 1 : colours <= 4 ? 2 : 4; }
// Bytes of one row of packed indices; rows start on a byte boundary, the
// first pixel in the highest bits.
constexpr std::size_t palette_row_bytes(int width, int colours) {
    return (static_cast<std::size_t>(width) * palette_bits(colours) + 7) / 8;
}

// Copies w × h pixels from (src_x, src_y) to (dst_x, dst_y) of the picture
// as it is when the move is applied (overlap allowed).
struct PictureMove {
    std::uint16_t src_x = 0, src_y = 0, w = 0, h = 0, dst_x = 0, dst_y = 0;
    bool operator==(const PictureMove&) const = default;
};

struct LosslessRectHead {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    std::uint8_t form = 0;
};

// Builds one MSG_LOSSLESS payload: moves first, then rectangles.
class LosslessWriter {
public:
    void begin(int picture_w, int picture_h);
    void add_move(const PictureMove& move);
    // Appends a rectangle whose body the caller writes into the returned
    // span of `size` bytes (valid until the next call).
    std::span<std::uint8_t> add_rect(const LosslessRectHead& head, std::size_t size);
    // The finished payload; the writer keeps its buffer for the next update.
    // Throws ValueError when it would exceed MAX_MSG (the agent then goes
    // on with JPEG, as after any codec failure).
    std::span<const std::uint8_t> finish();
    std::size_t moves() const { return moves_.size(); }
    std::size_t rects() const { return rects_; }

private:
    std::vector<PictureMove> moves_;
    Bytes body_;  // the rectangles
    std::size_t rects_ = 0;
    Bytes out_;
    int w_ = 0, h_ = 0;
};

// One decoded update, its rectangles in the picture form the viewer keeps.
template <class Picture>
struct LosslessUpdate {
    int width = 0, height = 0;
    std::vector<PictureMove> moves;
    std::vector<BasicDecodedRect<Picture>> rects;  // the first `rect_count` are this update's
    std::size_t rect_count = 0;
};

// Decodes MSG_LOSSLESS payloads; one per receiving thread. Every size,
// count and offset is checked against the message and the picture it
// names; a payload that breaks any rule throws ValueError and yields
// nothing. Buffers are kept between calls, within MAX_HELD_FACTOR of the
// last picture.
class LosslessDecoder {
public:
    LosslessDecoder();
    ~LosslessDecoder();
    LosslessDecoder(const LosslessDecoder&) = delete;
    LosslessDecoder& operator=(const LosslessDecoder&) = delete;

    void decode(std::span<const std::uint8_t> payload, LosslessUpdate<RgbPicture>& out);
    void decode(std::span<const std::uint8_t> payload, LosslessUpdate<Rgb32Picture>& out);

    // The bytes this decoder and `update` keep for the next call: pixel
    // buffers, the decompression buffer and the slots (MAX_HELD_FACTOR).
    std::size_t held_bytes(const LosslessUpdate<RgbPicture>& update) const;
    std::size_t held_bytes(const LosslessUpdate<Rgb32Picture>& update) const;

private:
    template <class Picture>
    void decode_as(std::span<const std::uint8_t> payload, LosslessUpdate<Picture>& out);
    template <class Picture>
    void read_update(std::span<const std::uint8_t> payload, LosslessUpdate<Picture>& out);
    template <class Picture>
    void trim(LosslessUpdate<Picture>& out);
    template <class Picture>
    std::size_t held(const LosslessUpdate<Picture>& update) const;
    template <class Picture>
    void decode_body(std::span<const std::uint8_t> body, const LosslessRectHead& head, Picture& out);

    struct Zstd;
    std::unique_ptr<Zstd> zstd_;
    JpegDecoder jpeg_;
    Bytes plain_;
};

// Applies a decoded update: a picture of another size is replaced by a
// black one of the update's size first, then the moves run in order, then
// the rectangles are pasted.
void apply_update(RgbPicture& picture, const LosslessUpdate<RgbPicture>& update);
void apply_update(Rgb32Picture& picture, const LosslessUpdate<Rgb32Picture>& update);

}  // namespace orvane
