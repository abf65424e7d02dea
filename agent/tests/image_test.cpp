// Picture operations and the JPEG wrapper, on small hand-made pictures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/errors.h"

namespace orvane::agent {
namespace {

RgbPicture filled(int w, int h, std::uint8_t value) {
    RgbPicture p;
    p.resize(w, h);
    std::fill(p.pixels.begin(), p.pixels.end(), value);
    return p;
}

std::uint8_t* at(RgbPicture& p, int x, int y) { return p.row(y) + x * 3; }

// A picture with detail everywhere, every channel below 200.
RgbPicture textured(int w, int h) {
    RgbPicture p;
    p.resize(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            at(p, x, y)[0] = static_cast<std::uint8_t>((x * 3 + y) % 200);
            at(p, x, y)[1] = static_cast<std::uint8_t>((x + y * 2) % 200);
            at(p, x, y)[2] = static_cast<std::uint8_t>(((x ^ y) & 63) + 50);
        }
    }
    return p;
}

TEST(ImageConvert, BgraToRgbReordersAndDropsTheFourthByte) {
    // 37 × 3 = 111 pixels: whole 16-pixel blocks and a tail.
    platform::BgraPicture in{37, 3, {}};
    for (int i = 0; i < 111; ++i) {
        for (std::uint8_t v : {std::uint8_t(i), std::uint8_t(i + 100), std::uint8_t(i * 2), std::uint8_t(0xEE)})
            in.pixels.push_back(v);
    }
    RgbPicture out;
    bgra_to_rgb(in, out);
    ASSERT_EQ(out.width, 37);
    ASSERT_EQ(out.height, 3);
    ASSERT_EQ(out.pixels.size(), 111u * 3);
    for (int i = 0; i < 111; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out.pixels[i * 3 + 0], std::uint8_t(i * 2));   // R
        EXPECT_EQ(out.pixels[i * 3 + 1], std::uint8_t(i + 100)); // G
        EXPECT_EQ(out.pixels[i * 3 + 2], std::uint8_t(i));       // B
    }
    in.pixels.pop_back();
    EXPECT_THROW(bgra_to_rgb(in, out), ValueError);
}

TEST(ImageBox, ScaledLengthTruncates) {
    EXPECT_EQ(scaled_length(1920, 0.5), 960);
    EXPECT_EQ(scaled_length(1366, 0.75), 1024);  // 1024.5
    EXPECT_EQ(scaled_length(1080, 1.0), 1080);
    EXPECT_EQ(scaled_length(3, 0.25), 1);  // never empty
}

TEST(ImageBox, EachOutputPixelIsTheMeanOfTheAreaItCovers) {
    BoxScaler box;
    RgbPicture out;

    // Halving: 2 × 2 blocks of 0, 10, 20, 30 (mean 15) and of 200s.
    RgbPicture quad = filled(4, 2, 200);
    at(quad, 0, 0)[0] = 0, at(quad, 1, 0)[0] = 10, at(quad, 0, 1)[0] = 20, at(quad, 1, 1)[0] = 30;
    box.scale(quad, 2, 1, out);
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{15, 200, 200, 200, 200, 200}));

    // Three pixels to two: each output covers one and a half source pixels.
    RgbPicture row = filled(3, 1, 0);
    at(row, 1, 0)[1] = 90, at(row, 2, 0)[1] = 180;
    box.scale(row, 2, 1, out);
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0, 30, 0, 0, 150, 0}));

    // Flat stays flat at an odd factor (the scaler reuses its tables).
    box.scale(filled(1920, 1080, 77), 1440, 810, out);
    EXPECT_EQ(out.pixels, filled(1440, 810, 77).pixels);
}

TEST(ImageDiff, IdenticalPicturesHaveNoBox) {
    const RgbPicture a = textured(37, 23);
    EXPECT_EQ(diff_bbox(a, a), std::nullopt);
}

TEST(ImageDiff, OnePixelInAnyChannelAtEachCornerIsItsOwnBox) {
    const RgbPicture a = textured(37, 23);  // rows of 111 bytes: not a multiple of 8
    const struct { int x, y; } points[] = {{0, 0}, {36, 0}, {0, 22}, {36, 22}, {18, 11}};
    for (const auto& p : points) {
        for (int channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(testing::Message() << p.x << "," << p.y << " channel " << channel);
            RgbPicture b = a;
            at(b, p.x, p.y)[channel] ^= 1;
            EXPECT_EQ(diff_bbox(a, b), (Rect{p.x, p.y, p.x + 1, p.y + 1}));
        }
    }
}

TEST(ImageDiff, BoxSpansEveryChange) {
    const RgbPicture a = textured(64, 40);
    RgbPicture b = a;
    at(b, 50, 3)[2] = 255;
    at(b, 7, 20)[0] = 255;
    at(b, 30, 35)[1] = 255;
    EXPECT_EQ(diff_bbox(a, b), (Rect{7, 3, 51, 36}));
    EXPECT_THROW(diff_bbox(a, textured(64, 41)), ValueError);
}

// A capture of `textured`'s pixels, rows `stride` bytes apart (0: packed).
platform::BgraPicture capture_of(const RgbPicture& rgb, std::size_t stride = 0) {
    platform::BgraPicture p{rgb.width, rgb.height, {}, stride};
    p.pixels.assign(p.row_stride() * rgb.height, 0x5A);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            const std::uint8_t* from = rgb.row(y) + x * 3;
            std::uint8_t* to = p.row(y) + x * 4;
            to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = 0xFF;
        }
    return p;
}

TEST(ImageDiff, CapturesCompareEveryByteOfEachPixelWhateverTheirStride) {
    const RgbPicture rgb = textured(37, 23);
    for (const std::size_t stride : {std::size_t{0}, std::size_t{37 * 4 + 12}}) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        const platform::BgraPicture a = capture_of(rgb, stride);
        EXPECT_EQ(diff_bbox(a, capture_of(rgb)), std::nullopt) << "the bytes between rows mean nothing";
        const struct { int x, y, byte; } changes[] = {{0, 0, 0}, {36, 0, 2}, {0, 22, 1}, {36, 22, 3}, {18, 11, 3}};
        for (const auto& c : changes) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " byte " << c.byte);
            platform::BgraPicture b = a;
            b.row(c.y)[c.x * 4 + c.byte] ^= 1;
            EXPECT_EQ(diff_bbox(a, b), (Rect{c.x, c.y, c.x + 1, c.y + 1}));
        }
        platform::BgraPicture b = a;
        b.row(3)[30 * 4] ^= 1;
        b.row(20)[7 * 4 + 1] ^= 1;
        EXPECT_EQ(diff_bbox(a, b), (Rect{7, 3, 31, 21}));
    }
    EXPECT_THROW(diff_bbox(capture_of(rgb), capture_of(textured(37, 24))), ValueError);
}

TEST(ImageConvert, AnAreaOfACaptureIsItsCropAsRgb) {
    const RgbPicture rgb = textured(37, 23);
    const platform::BgraPicture capture = capture_of(rgb, 37 * 4 + 8);
    RgbPicture out;
    for (const Rect& area : {Rect{0, 0, 37, 23}, Rect{5, 7, 30, 9}, Rect{36, 22, 37, 23}}) {
        bgra_area_to_rgb(capture, area, out);
        const RgbPicture expected = crop(rgb, area);
        EXPECT_EQ(out.width, expected.width);
        EXPECT_EQ(out.height, expected.height);
        EXPECT_EQ(out.pixels, expected.pixels);
    }
    for (const Rect& outside : {Rect{-1, 0, 5, 5}, Rect{0, 0, 38, 5}, Rect{0, 20, 5, 24}, Rect{4, 4, 4, 8}})
        EXPECT_THROW(bgra_area_to_rgb(capture, outside, out), ValueError);
}

TEST(ImageCrop, CropAndCopyRectMoveExactlyTheArea) {
    const RgbPicture a = textured(20, 10);
    const Rect area{3, 2, 8, 9};
    const RgbPicture piece = crop(a, area);
    ASSERT_EQ(piece.width, 5);
    ASSERT_EQ(piece.height, 7);
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(0, std::memcmp(piece.row(y), a.row(y + 2) + 9, 15)) << y;
    }
    RgbPicture b = filled(20, 10, 255);
    copy_rect(a, b, area);
    EXPECT_EQ(diff_bbox(a, b), (Rect{0, 0, 20, 10}));
    EXPECT_EQ(crop(b, area).pixels, piece.pixels);
    EXPECT_EQ(b.row(1)[0], 255);
}

// A vertical edge between `low` (x < 8) and `low + step` (x >= 8).
RgbPicture step_picture(std::uint8_t low, int step) {
    RgbPicture p = filled(16, 6, low);
    for (int y = 0; y < 6; ++y)
        for (int x = 8; x < 16; ++x) std::fill_n(at(p, x, y), 3, static_cast<std::uint8_t>(low + step));
    return p;
}

TEST(ImageUnsharp, ChangesOnlyEdgesAboveTheThreshold) {
    // Expected row, pixels 4..11 around the edge; every other pixel keeps its value.
    const struct {
        int step;
        std::vector<int> around_edge;
    } cases[] = {
        {0, {100, 100, 100, 100, 100, 100, 100, 100}},  // flat
        {6, {100, 100, 100, 100, 106, 106, 106, 106}},  // below the threshold: untouched
        {7, {100, 100, 100, 99, 108, 107, 107, 107}},   // just above: only the two edge pixels
        {50, {100, 100, 98, 91, 159, 152, 150, 150}},   // darker below, brighter above
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const RgbPicture in = step_picture(100, c.step);
        RgbPicture out;
        unsharp_mask(in, out);
        ASSERT_EQ(out.width, 16);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int expected = x >= 4 && x < 12 ? c.around_edge[x - 4] : (x < 8 ? 100 : 100 + c.step);
                for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(out.row(y)[x * 3 + ch], expected) << x << "," << y;
            }
        }
    }
}

TEST(ImageLanczos, KeepsFlatAndIdentityAndFollowsGradients) {
    LanczosScaler lanczos;
    RgbPicture out;
    lanczos.scale(filled(64, 48, 123), 40, 30, out);
    EXPECT_EQ(out.pixels, filled(40, 30, 123).pixels);

    const RgbPicture t = textured(33, 17);
    lanczos.scale(t, 33, 17, out);
    EXPECT_EQ(out.pixels, t.pixels);

    // A horizontal ramp 0..254 halves to the ramp sampled between pairs.
    RgbPicture ramp;
    ramp.resize(128, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 128; ++x) std::fill_n(at(ramp, x, y), 3, static_cast<std::uint8_t>(2 * x));
    lanczos.scale(ramp, 64, 2, out);
    for (int x = 4; x < 60; ++x) EXPECT_NEAR(out.row(1)[x * 3], 4 * x + 1, 1) << x;
}

// The marker of the frame header (SOF0 baseline, SOF2 progressive, ...).
int frame_marker(std::span<const std::uint8_t> jpeg) {
    std::size_t i = 2;  // after SOI
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const int marker = jpeg[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
        i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    }
    return -1;
}

TEST(JpegCodec, EncodesBaselineJfifAtTheAskedSubsampling) {
    const RgbPicture picture = textured(70, 50);
    JpegDecoder decoder;
    for (int sub : {SUB_444, SUB_420}) {
        SCOPED_TRACE(sub);
        const Bytes jpeg = _jpeg(picture, 90, sub);
        EXPECT_EQ(frame_marker(jpeg), 0xC0);
        EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
        const JpegHeader h = decoder.header(jpeg.data(), jpeg.size());
        EXPECT_EQ(h.width, 70);
        EXPECT_EQ(h.height, 50);
        EXPECT_EQ(h.sub, sub);
        const RgbPicture back = decoder.decode(jpeg.data(), jpeg.size());
        ASSERT_EQ(back.pixels.size(), picture.pixels.size());
        long error = 0;
        for (std::size_t i = 0; i < back.pixels.size(); ++i) error += std::abs(back.pixels[i] - picture.pixels[i]);
        EXPECT_LT(static_cast<double>(error) / back.pixels.size(), 6.0);
    }
    EXPECT_THROW(decoder.header(picture.pixels.data(), 100), Error);
}

TEST(JpegCodec, AreaOfAPictureEncodesLikeItsCropAfterAHeaderGap) {
    const RgbPicture picture = textured(70, 50);
    const Rect area{5, 7, 36, 40};
    JpegEncoder encoder;
    const auto with_gap = encoder.encode(view(picture, area), 75, SUB_420, 8);
    const Bytes expected = _jpeg(crop(picture, area), 75, SUB_420);
    EXPECT_EQ(Bytes(with_gap.begin() + 8, with_gap.end()), expected);
    EXPECT_NE(_jpeg(crop(picture, area), 40, SUB_420), expected);  // quality is honoured
    EXPECT_EQ(encoder.calls(), 1u);
}

}  // namespace
}  // namespace orvane::agent
