// The agent's side of MSG_LOSSLESS, and applying a decoded update to the
// picture a viewer keeps.
#include <algorithm>
#include <cstring>

#include "orvane/errors.h"
#include "orvane/lossless.h"

namespace orvane {

namespace {

void put16(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

void put32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

void LosslessWriter::begin(int picture_w, int picture_h) {
    w_ = picture_w;
    h_ = picture_h;
    moves_.clear();
    body_.clear();
    rects_ = 0;
}

void LosslessWriter::add_move(const PictureMove& move) { moves_.push_back(move); }

std::span<std::uint8_t> LosslessWriter::add_rect(const LosslessRectHead& head, std::size_t size) {
    if (rects_ >= 0xFFFF || size > 0xFFFFFFFFu) throw ValueError("lossless update: too many rectangles");
    const std::size_t at = body_.size();
    body_.resize(at + LOSSLESS_RECT_HEAD_SIZE + size);
    put16(body_, at, head.x);
    put16(body_, at + 2, head.y);
    put16(body_, at + 4, head.w);
    put16(body_, at + 6, head.h);
    body_[at + 8] = head.form;
    put32(body_, at + 9, static_cast<std::uint32_t>(size));
    ++rects_;
    return {body_.data() + at + LOSSLESS_RECT_HEAD_SIZE, size};
}

std::span<const std::uint8_t> LosslessWriter::finish() {
    if (moves_.size() > 0xFFFF) throw ValueError("lossless update: too many moves");
    const std::size_t size = LOSSLESS_HEADER_SIZE + moves_.size() * LOSSLESS_MOVE_SIZE + body_.size();
    if (size > MAX_MSG) throw ValueError("lossless update: larger than a message may be");
    out_.resize(size);
    put16(out_, 0, static_cast<std::uint16_t>(w_));
    put16(out_, 2, static_cast<std::uint16_t>(h_));
    put16(out_, 4, static_cast<std::uint16_t>(moves_.size()));
    put16(out_, 6, static_cast<std::uint16_t>(rects_));
    std::size_t at = LOSSLESS_HEADER_SIZE;
    for (const PictureMove& m : moves_) {
        for (const std::uint16_t v : {m.src_x, m.src_y, m.w, m.h, m.dst_x, m.dst_y}) {
            put16(out_, at, v);
            at += 2;
        }
    }
    std::copy(body_.begin(), body_.end(), out_.begin() + static_cast<std::ptrdiff_t>(at));
    return out_;
}

namespace {

template <class Picture>
void fill_black(Picture& picture);

template <>
void fill_black(RgbPicture& picture) {
    std::fill(picture.pixels.begin(), picture.pixels.end(), std::uint8_t{0});
}

template <>
void fill_black(Rgb32Picture& picture) {
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = picture.pixels[i + 1] = picture.pixels[i + 2] = 0;
        picture.pixels[i + 3] = 255;
    }
}

// Rows are copied in the order that never reads a row already written;
// memmove takes care of overlap within a row.
template <class Picture>
void move_area(Picture& picture, const PictureMove& m) {
    const std::size_t bpp = picture.stride() / static_cast<std::size_t>(picture.width);
    const std::size_t bytes = m.w * bpp;
    const bool downwards = m.dst_y > m.src_y;
    for (int i = 0; i < m.h; ++i) {
        const int r = downwards ? m.h - 1 - i : i;
        std::memmove(picture.row(m.dst_y + r) + m.dst_x * bpp, picture.row(m.src_y + r) + m.src_x * bpp, bytes);
    }
}

template <class Picture>
void apply(Picture& picture, const LosslessUpdate<Picture>& update) {
    if (picture.width != update.width || picture.height != update.height) {
        picture.resize(update.width, update.height);
        fill_black(picture);
    }
    for (const PictureMove& m : update.moves) move_area(picture, m);
    for (std::size_t i = 0; i < update.rect_count; ++i) paste_rect(picture, update.rects[i]);
}

}  // namespace

void apply_update(RgbPicture& picture, const LosslessUpdate<RgbPicture>& update) { apply(picture, update); }
void apply_update(Rgb32Picture& picture, const LosslessUpdate<Rgb32Picture>& update) { apply(picture, update); }

}  // namespace orvane
