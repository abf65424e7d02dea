// The viewer's side of MSG_LOSSLESS. Nothing in a payload is trusted: the
// reader checks every count and length against what is left, every area
// against the picture, and every decoded body against the size its
// rectangle promises before a pixel is written.
#include <zstd.h>

#include <string>

#include "orvane/errors.h"
#include "orvane/lossless.h"

namespace orvane {

namespace {

[[noreturn]] void bad(const std::string& what) { throw ValueError("lossless update: " + what); }

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t left() const { return data_.size() - at_; }
    std::uint8_t u8() {
        need(1);
        return data_[at_++];
    }
    std::uint16_t u16() {
        need(2);
        const auto v = static_cast<std::uint16_t>(data_[at_] << 8 | data_[at_ + 1]);
        at_ += 2;
        return v;
    }
    std::uint32_t u32() {
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        need(n);
        const auto out = data_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    void need(std::size_t n) const {
        if (left() < n) bad("message too short");
    }
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

bool inside(int x, int y, int w, int h, int picture_w, int picture_h) {
    return w > 0 && h > 0 && x + w <= picture_w && y + h <= picture_h;
}

// One pixel in a picture's own form, from R, G, B.
template <class Picture>
struct PixelForm;
template <>
struct PixelForm<RgbPicture> {
    static constexpr std::size_t size = 3;
    static void put(std::uint8_t* out, const std::uint8_t* rgb) {
        out[0] = rgb[0];
        out[1] = rgb[1];
        out[2] = rgb[2];
    }
};
template <>
struct PixelForm<Rgb32Picture> {
    static constexpr std::size_t size = 4;
    static void put(std::uint8_t* out, const std::uint8_t* rgb) {
        out[0] = rgb[2];
        out[1] = rgb[1];
        out[2] = rgb[0];
        out[3] = 255;
    }
};

void decode_jpeg(JpegDecoder& jpeg, std::span<const std::uint8_t> body, RgbPicture& out) {
    jpeg.decode_into(body.data(), body.size(), out);
}
void decode_jpeg(JpegDecoder& jpeg, std::span<const std::uint8_t> body, Rgb32Picture& out) {
    jpeg.decode_into(body.data(), body.size(), out);
}

}  // namespace

struct LosslessDecoder::Zstd {
    Zstd() : ctx(ZSTD_createDCtx()) {
        if (ctx == nullptr) throw Error("zstd: out of memory");
    }
    ~Zstd() { ZSTD_freeDCtx(ctx); }
    Zstd(const Zstd&) = delete;
    Zstd& operator=(const Zstd&) = delete;
    ZSTD_DCtx* ctx;
};

LosslessDecoder::LosslessDecoder() : zstd_(std::make_unique<Zstd>()) {}
LosslessDecoder::~LosslessDecoder() = default;

void LosslessDecoder::decode(std::span<const std::uint8_t> payload, LosslessUpdate<RgbPicture>& out) {
    decode_as(payload, out);
}
void LosslessDecoder::decode(std::span<const std::uint8_t> payload, LosslessUpdate<Rgb32Picture>& out) {
    decode_as(payload, out);
}

std::size_t LosslessDecoder::held_bytes(const LosslessUpdate<RgbPicture>& update) const { return held(update); }
std::size_t LosslessDecoder::held_bytes(const LosslessUpdate<Rgb32Picture>& update) const { return held(update); }

template <class Picture>
std::size_t LosslessDecoder::held(const LosslessUpdate<Picture>& update) const {
    std::size_t bytes = plain_.capacity() + update.rects.capacity() * sizeof(update.rects[0]) +
                        update.moves.capacity() * sizeof(PictureMove);
    for (const auto& rect : update.rects) bytes += rect.pixels.pixels.capacity();
    return bytes;
}

template <class Picture>
void LosslessDecoder::decode_as(std::span<const std::uint8_t> payload, LosslessUpdate<Picture>& out) {
    try {
        read_update(payload, out);
    } catch (...) {
        // The connection ends with a malformed update: nothing is worth keeping.
        out.moves = {};
        out.rects = {};
        out.rect_count = 0;
        Bytes().swap(plain_);
        throw;
    }
    trim(out);
}

// Buffers are reused from update to update, and each keeps the capacity of
// the largest thing it once held: once they hold more than this picture
// calls for, the slots of earlier updates go and the rest shrink to fit.
template <class Picture>
void LosslessDecoder::trim(LosslessUpdate<Picture>& out) {
    const std::size_t picture_bytes = static_cast<std::size_t>(out.width) * out.height * 4;
    const std::size_t bound = MAX_HELD_FACTOR * picture_bytes + out.rect_count * sizeof(out.rects[0]) +
                              out.moves.size() * sizeof(PictureMove);
    if (held(out) <= bound) return;
    Bytes().swap(plain_);
    out.moves.shrink_to_fit();
    out.rects.resize(out.rect_count);
    out.rects.shrink_to_fit();
    for (auto& rect : out.rects) rect.pixels.pixels.shrink_to_fit();
}

template <class Picture>
void LosslessDecoder::read_update(std::span<const std::uint8_t> payload, LosslessUpdate<Picture>& out) {
    out.rect_count = 0;
    out.moves.clear();
    Reader in(payload);
    const int width = in.u16(), height = in.u16();
    const int move_count = in.u16(), rect_count = in.u16();
    if (width == 0 || height == 0 || static_cast<long long>(width) * height > MAX_PICTURE_PIXELS)
        bad("picture size out of range");
    if (in.left() < static_cast<std::size_t>(move_count) * LOSSLESS_MOVE_SIZE +
                        static_cast<std::size_t>(rect_count) * LOSSLESS_RECT_HEAD_SIZE)
        bad("message too short");
    out.width = width;
    out.height = height;

    const long long area = static_cast<long long>(width) * height;
    const long long max_moved = area * MAX_MOVE_FACTOR;
    long long moved = 0;
    for (int i = 0; i < move_count; ++i) {
        PictureMove m;
        m.src_x = in.u16();
        m.src_y = in.u16();
        m.w = in.u16();
        m.h = in.u16();
        m.dst_x = in.u16();
        m.dst_y = in.u16();
        if (!inside(m.src_x, m.src_y, m.w, m.h, width, height) || !inside(m.dst_x, m.dst_y, m.w, m.h, width, height))
            bad("move outside the picture");
        moved += static_cast<long long>(m.w) * m.h;
        if (moved > max_moved) bad("moves copy more than " + std::to_string(MAX_MOVE_FACTOR) + " times the picture");
        out.moves.push_back(m);
    }

    const long long max_cover = area * MAX_COVER_FACTOR;
    long long cover = 0;
    if (out.rects.size() < static_cast<std::size_t>(rect_count)) out.rects.resize(static_cast<std::size_t>(rect_count));
    for (int i = 0; i < rect_count; ++i) {
        LosslessRectHead head;
        head.x = in.u16();
        head.y = in.u16();
        head.w = in.u16();
        head.h = in.u16();
        head.form = in.u8();
        const std::uint32_t size = in.u32();
        if (!inside(head.x, head.y, head.w, head.h, width, height)) bad("rectangle outside the picture");
        cover += static_cast<long long>(head.w) * head.h;
        if (cover > max_cover)
            bad("rectangles cover more than " + std::to_string(MAX_COVER_FACTOR) + " times the picture");
        auto& rect = out.rects[static_cast<std::size_t>(i)];
        rect.header = {head.x, head.y, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        decode_body(in.bytes(size), head, rect.pixels);
        out.rect_count = static_cast<std::size_t>(i) + 1;
    }
    if (in.left() != 0) bad("bytes after the last rectangle");
}

template <class Picture>
void LosslessDecoder::decode_body(std::span<const std::uint8_t> body, const LosslessRectHead& head, Picture& out) {
    using Form = PixelForm<Picture>;
    const auto kind = static_cast<LosslessForm>(head.form & ~FORM_ZSTD);
    const bool zstd = (head.form & FORM_ZSTD) != 0;
    const std::size_t pixels = static_cast<std::size_t>(head.w) * head.h;

    if (kind == LosslessForm::jpeg) {
        if (zstd) bad("compressed JPEG");
        decode_jpeg(jpeg_, body, out);
        if (out.width != head.w || out.height != head.h) bad("JPEG size differs from its rectangle");
        return;
    }
    if (kind != LosslessForm::raw && kind != LosslessForm::palette) bad("unknown rectangle form");

    // The largest plain body this rectangle can have.
    const std::size_t limit = kind == LosslessForm::raw
                                  ? pixels * 3
                                  : 1 + 3 * MAX_PALETTE + palette_row_bytes(head.w, MAX_PALETTE) * head.h;
    std::span<const std::uint8_t> plain = body;
    if (zstd) {
        plain_.resize(limit);
        const std::size_t got = ZSTD_decompressDCtx(zstd_->ctx, plain_.data(), limit, body.data(), body.size());
        if (ZSTD_isError(got)) bad(std::string("zstd: ") + ZSTD_getErrorName(got));
        plain = std::span<const std::uint8_t>(plain_.data(), got);
    }

    out.resize(head.w, head.h);
    if (kind == LosslessForm::raw) {
        if (plain.size() != pixels * 3) bad("raw rectangle of the wrong size");
        for (int y = 0; y < head.h; ++y) {
            const std::uint8_t* from = plain.data() + static_cast<std::size_t>(y) * head.w * 3;
            std::uint8_t* to = out.row(y);
            for (int x = 0; x < head.w; ++x) Form::put(to + x * Form::size, from + x * 3);
        }
        return;
    }

    if (plain.empty()) bad("palette rectangle without a palette");
    const int colours = plain[0];
    if (colours < 1 || colours > MAX_PALETTE) bad("palette of " + std::to_string(colours) + " colours");
    const int bits = palette_bits(colours);
    const std::size_t row_bytes = palette_row_bytes(head.w, colours);
    if (plain.size() != 1 + 3 * static_cast<std::size_t>(colours) + row_bytes * head.h)
        bad("palette rectangle of the wrong size");
    std::uint8_t table[MAX_PALETTE][4] = {};
    for (int c = 0; c < colours; ++c) Form::put(table[c], plain.data() + 1 + 3 * c);
    const std::uint8_t* rows = plain.data() + 1 + 3 * colours;
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < head.h; ++y) {
        const std::uint8_t* packed = rows + static_cast<std::size_t>(y) * row_bytes;
        std::uint8_t* to = out.row(y);
        for (int x = 0; x < head.w; ++x) {
            unsigned index = 0;
            if (bits > 0) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                index = (packed[bit / 8] >> (8 - bits - bit % 8)) & mask;
            }
            if (index >= static_cast<unsigned>(colours)) bad("palette index out of range");
            std::copy(table[index], table[index] + Form::size, to + x * Form::size);
        }
    }
}

}  // namespace orvane
