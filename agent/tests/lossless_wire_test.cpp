// The lossless update's wire form as the viewer's shared decoder reads it:
// each rectangle form decodes to its exact pixels, and every payload that
// breaks a rule of the form is refused whole, with the picture untouched.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>

#include "orvane/agent/jpeg.h"
#include "orvane/errors.h"
#include "orvane/lossless.h"

namespace orvane {
namespace {

using Body = std::vector<std::uint8_t>;

Body zstd(const Body& plain) {
    Body out(ZSTD_compressBound(plain.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 1));
    return out;
}

Body palette_body(const std::vector<std::uint32_t>& colours, int w, int h, const std::function<int(int, int)>& index) {
    const int n = static_cast<int>(colours.size()), bits = palette_bits(n);
    const std::size_t row_bytes = palette_row_bytes(w, n);
    Body b{static_cast<std::uint8_t>(n)};
    for (const std::uint32_t c : colours)
        for (const int shift : {16, 8, 0}) b.push_back(static_cast<std::uint8_t>(c >> shift));
    const std::size_t at = b.size();
    b.resize(at + row_bytes * h, 0);
    for (int y = 0; y < h && bits > 0; ++y)
        for (int x = 0; x < w; ++x)
            b[at + y * row_bytes + x * bits / 8] |= static_cast<std::uint8_t>(index(x, y) << (8 - bits - x * bits % 8));
    return b;
}

struct Rect {
    std::uint16_t x, y, w, h;
    std::uint8_t form;
    Body body;
};

Bytes payload(int w, int h, const std::vector<PictureMove>& moves, const std::vector<Rect>& rects) {
    LosslessWriter writer;
    writer.begin(w, h);
    for (const PictureMove& m : moves) writer.add_move(m);
    for (const Rect& r : rects) {
        auto out = writer.add_rect({r.x, r.y, r.w, r.h, r.form}, r.body.size());
        std::copy(r.body.begin(), r.body.end(), out.begin());
    }
    const auto done = writer.finish();
    return Bytes(done.begin(), done.end());
}

constexpr auto RAW = static_cast<std::uint8_t>(LosslessForm::raw);
constexpr auto PALETTE = static_cast<std::uint8_t>(LosslessForm::palette);
constexpr auto JPEG = static_cast<std::uint8_t>(LosslessForm::jpeg);

RgbPicture decode_onto(RgbPicture picture, const Bytes& p) {
    LosslessDecoder decoder;
    LosslessUpdate<RgbPicture> update;
    decoder.decode(p, update);
    apply_update(picture, update);
    return picture;
}

const std::uint8_t* px(const RgbPicture& p, int x, int y) { return p.row(y) + x * 3; }

TEST(LosslessWire, EachFormDecodesToItsPixels) {
    const auto checker = [](int x, int y) { return (x + y) % 2; };
    Body raw;
    for (int i = 0; i < 5 * 3; ++i) raw.push_back(static_cast<std::uint8_t>(i * 17));
    const std::vector<std::uint32_t> sixteen{0x000000, 0x110000, 0x220000, 0x330000, 0x440000, 0x550000,
                                             0x660000, 0x770000, 0x880000, 0x990000, 0xAA0000, 0xBB0000,
                                             0xCC0000, 0xDD0000, 0xEE0000, 0xFF0000};
    const RgbPicture shown = decode_onto(
        {}, payload(40, 20, {},
                    {{0, 0, 40, 20, PALETTE, palette_body({0x102030}, 40, 20, checker)},  // a fill
                     {1, 1, 7, 3, PALETTE, palette_body({0xFFFFFF, 0x000000}, 7, 3, checker)},
                     {10, 0, 3, 2, PALETTE, palette_body({1, 2, 3}, 3, 2, [](int x, int) { return x; })},
                     {20, 0, 16, 1, PALETTE, palette_body(sixteen, 16, 1, [](int x, int) { return x; })},
                     {0, 10, 5, 1, RAW, raw},
                     {0, 12, 5, 1, static_cast<std::uint8_t>(RAW | FORM_ZSTD), zstd(raw)},
                     {30, 10, 3, 2, static_cast<std::uint8_t>(PALETTE | FORM_ZSTD),
                      zstd(palette_body({0xABCDEF, 0x123456}, 3, 2, checker))}}));
    ASSERT_EQ(shown.width, 40);
    EXPECT_EQ(px(shown, 39, 19)[0], 0x10);
    EXPECT_EQ(px(shown, 1, 1)[0], 0xFF);  // (0,0) of the checker: index 0
    EXPECT_EQ(px(shown, 2, 1)[0], 0x00);
    EXPECT_EQ(px(shown, 12, 1)[2], 3);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px(shown, 20 + x, 0)[0], x * 0x11);
    for (const int y : {10, 12})
        for (int i = 0; i < 15; ++i) EXPECT_EQ(shown.row(y)[i], raw[i]) << y;
    EXPECT_EQ(px(shown, 31, 10)[0], 0x12);
}

TEST(LosslessWire, MovesRunInOrderBeforeTheRectangles) {
    RgbPicture picture;
    picture.resize(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) std::fill_n(picture.row(y) + x * 3, 3, static_cast<std::uint8_t>(y * 4 + x));
    // Up by one (overlapping), then the old row 1 (now row 0) right by one,
    // then a rectangle over the last row.
    const RgbPicture shown = decode_onto(
        picture, payload(4, 4, {{0, 1, 4, 3, 0, 0}, {0, 0, 3, 1, 1, 0}},
                         {{0, 3, 4, 1, PALETTE, palette_body({0xFFFFFF}, 4, 1, [](int, int) { return 0; })}}));
    EXPECT_EQ(px(shown, 0, 0)[0], 4);  // not moved by the second move
    EXPECT_EQ(px(shown, 1, 0)[0], 4);
    EXPECT_EQ(px(shown, 3, 0)[0], 6);
    EXPECT_EQ(px(shown, 2, 1)[0], 10);
    EXPECT_EQ(px(shown, 2, 3)[0], 255);
}

TEST(LosslessWire, MovesMayCopyUpToTwiceThePicture) {
    const PictureMove whole{0, 0, 8, 8, 0, 0};
    EXPECT_NO_THROW(decode_onto({}, payload(8, 8, {whole, whole}, {})));
    EXPECT_NO_THROW(decode_onto({}, payload(8, 8, {{0, 0, 8, 4, 0, 4}, whole, {0, 0, 8, 4, 0, 2}}, {})));
}

TEST(LosslessWire, JpegRectangleMustHaveItsRectanglesSize) {
    RgbPicture tile;
    tile.resize(16, 8);
    std::fill(tile.pixels.begin(), tile.pixels.end(), std::uint8_t{200});
    const Bytes jpeg = agent::_jpeg(tile, 90);
    const Body body(jpeg.begin(), jpeg.end());
    EXPECT_NO_THROW(decode_onto({}, payload(32, 32, {}, {{8, 8, 16, 8, JPEG, body}})));
    EXPECT_THROW(decode_onto({}, payload(32, 32, {}, {{8, 8, 8, 16, JPEG, body}})), ValueError);
    EXPECT_THROW(decode_onto({}, payload(32, 32, {}, {{8, 8, 16, 8, JPEG | FORM_ZSTD, body}})), ValueError);
}

TEST(LosslessWire, MalformedUpdatesAreRefusedWhole) {
    const auto fill = palette_body({0x010203}, 4, 4, [](int, int) { return 0; });
    const Bytes good = payload(8, 8, {{0, 0, 4, 4, 4, 4}}, {{0, 0, 4, 4, PALETTE, fill}});
    Bytes truncated(good.begin(), good.end() - 1), trailing = good;
    trailing.push_back(0);
    Bytes huge_count = good;
    huge_count[7] = 0xFF;  // rectangles that are not there
    Body too_big(4 * 4 * 3 + 1, 0), zstd_too_big = zstd(Body(4 * 4 * 3 + 100, 7)), garbage{1, 2, 3, 4, 5, 6};
    const struct {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"empty", {}},
        {"header cut short", Bytes(good.begin(), good.begin() + 5)},
        {"last byte missing", truncated},
        {"a byte after the last rectangle", trailing},
        {"more rectangles than bytes", huge_count},
        {"picture of zero width", payload(0, 8, {}, {})},
        {"picture above the pixel limit", payload(65535, 65535, {}, {})},
        {"move source past the right edge", payload(8, 8, {{5, 0, 4, 1, 0, 0}}, {})},
        {"move destination past the bottom", payload(8, 8, {{0, 0, 1, 4, 0, 5}}, {})},
        {"move of no width", payload(8, 8, {{0, 0, 0, 1, 0, 0}}, {})},
        {"rectangle past the edge", payload(8, 8, {}, {{6, 0, 4, 4, PALETTE, fill}})},
        {"rectangle of no height", payload(8, 8, {}, {{0, 0, 4, 0, PALETTE, {1, 0, 0, 0}}})},
        {"rectangles covering the picture three times",
         payload(4, 4, {}, {{0, 0, 4, 4, PALETTE, fill}, {0, 0, 4, 4, PALETTE, fill}, {0, 0, 4, 4, PALETTE, fill}})},
        {"moves copying the picture three times",
         payload(8, 8, {{0, 0, 8, 8, 0, 0}, {0, 0, 8, 8, 0, 0}, {0, 0, 8, 8, 0, 0}}, {})},
        {"moves and rectangles each within their bounds but a move one pixel over",
         payload(4, 4, {{0, 0, 4, 4, 0, 0}, {0, 0, 4, 4, 0, 0}, {0, 0, 1, 1, 3, 3}}, {{0, 0, 4, 4, PALETTE, fill}})},
        {"palette of no colours", payload(8, 8, {}, {{0, 0, 1, 1, PALETTE, {0}}})},
        {"palette of 17 colours", payload(8, 8, {}, {{0, 0, 1, 1, PALETTE, Body(1 + 17 * 3 + 1, 0)}})},
        {"palette index past the palette",
         payload(8, 8, {}, {{0, 0, 2, 1, PALETTE, palette_body({1, 2, 3}, 2, 1, [](int x, int) { return 3 * x; })}})},
        {"palette body a byte short", payload(8, 8, {}, {{0, 0, 4, 4, PALETTE, Body(fill.begin(), fill.end() - 1)}})},
        {"raw body a byte long", payload(8, 8, {}, {{0, 0, 4, 4, RAW, too_big}})},
        {"compressed body that is not zstd", payload(8, 8, {}, {{0, 0, 4, 4, RAW | FORM_ZSTD, garbage}})},
        {"compressed body larger than its rectangle", payload(8, 8, {}, {{0, 0, 4, 4, RAW | FORM_ZSTD, zstd_too_big}})},
        {"JPEG that is not one", payload(8, 8, {}, {{0, 0, 4, 4, JPEG, garbage}})},
        {"unknown form", payload(8, 8, {}, {{0, 0, 4, 4, 5, fill}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LosslessDecoder decoder;
        LosslessUpdate<Rgb32Picture> update;
        EXPECT_THROW(decoder.decode(c.payload, update), ValueError);
        // The same decoder goes on with the next good update.
        decoder.decode(good, update);
        EXPECT_EQ(update.rect_count, 1u);
    }
}

// Each history obeys every rule, update by update, and would leave buffers
// sized for what came before if the decoder kept them all.
TEST(LosslessWire, WhatADecoderKeepsFollowsTheLastPicture) {
    const Body fill{1, 9, 8, 7};  // one colour: any rectangle in 4 bytes
    const auto fill_of = [&](int w, int h, int tiny) {
        std::vector<Rect> rects;
        for (int i = 0; i < tiny; ++i) rects.push_back({static_cast<std::uint16_t>(i), 0, 1, 1, PALETTE, fill});
        rects.push_back({0, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), PALETTE, fill});
        return payload(w, h, {}, rects);
    };
    Body big_raw(512 * 512 * 3, 5);
    const struct {
        const char* name;
        std::function<Bytes(int step)> update;
    } histories[] = {
        // Update k: k tiny rectangles, then one over the whole picture.
        {"the whole rectangle one slot further each time", [&](int k) { return fill_of(256, 256, k); }},
        {"a large picture, then small ones", [&](int k) { return k == 0 ? fill_of(512, 512, 0) : fill_of(16, 16, 1); }},
        {"a large compressed body, then small pictures",
         [&](int k) { return k == 0 ? payload(512, 512, {}, {{0, 0, 512, 512, RAW | FORM_ZSTD, zstd(big_raw)}})
                                    : fill_of(16, 16, 0); }},
        {"many moves, then a small picture",
         [&](int k) { return k == 0 ? payload(256, 256, std::vector<PictureMove>(500, {0, 0, 16, 16, 0, 0}), {})
                                    : fill_of(4, 4, 0); }},
    };
    for (const auto& history : histories) {
        SCOPED_TRACE(history.name);
        LosslessDecoder decoder;
        LosslessUpdate<Rgb32Picture> update;
        for (int k = 0; k <= 16; ++k) {
            decoder.decode(history.update(k), update);
            const std::size_t picture = static_cast<std::size_t>(update.width) * update.height * 4;
            const std::size_t slots = update.rect_count * sizeof(update.rects[0]) +
                                      update.moves.size() * sizeof(PictureMove);
            const std::size_t held = decoder.held_bytes(update), bound = MAX_HELD_FACTOR * picture + slots;
            EXPECT_LE(held, bound) << "after update " << k;
            if (held > bound) break;
        }
    }
}

}  // namespace
}  // namespace orvane
