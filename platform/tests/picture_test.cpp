// Pictures with a row stride, and the monitor list's primary.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvane/platform/screen.h"

namespace orvane::platform {
namespace {

// Rows of 4-byte pixels `stride` bytes apart; pixel (x, y) holds x, y, x ^ y,
// and the bytes between rows hold `filler`.
BgraPicture numbered(int width, int height, std::size_t stride, std::uint8_t filler) {
    BgraPicture p;
    p.width = width;
    p.height = height;
    p.stride = stride;
    p.pixels.assign(p.row_stride() * static_cast<std::size_t>(height), filler);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p.row(y) + static_cast<std::size_t>(x) * 4;
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = static_cast<std::uint8_t>(x ^ y);
            px[3] = 255;
        }
    return p;
}

TEST(BgraPicture, RowsFollowTheStrideAndZeroMeansPacked) {
    BgraPicture packed = numbered(3, 2, 0, 0);
    EXPECT_EQ(packed.row_stride(), 12u);
    EXPECT_EQ(packed.row(1), packed.pixels.data() + 12);
    BgraPicture padded = numbered(3, 2, 20, 0);
    EXPECT_EQ(padded.row_stride(), 20u);
    EXPECT_EQ(padded.row(1), padded.pixels.data() + 20);
    EXPECT_EQ(padded.row(1)[4], 1);  // pixel (1, 1)
}

TEST(BgraPicture, CompleteOnlyWhenEveryRowIsThere) {
    const struct {
        int width, height;
        std::size_t stride, size;
        bool complete;
    } cases[] = {
        {3, 2, 0, 24, true},
        {3, 2, 0, 23, false},
        {3, 2, 20, 32, true},   // the last row needs no padding after it
        {3, 2, 20, 31, false},
        {3, 2, 8, 100, false},  // a stride shorter than a row
        {0, 0, 0, 0, true},
        {-1, 2, 0, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " stride " << c.stride << " size "
                                          << c.size);
        BgraPicture p;
        p.width = c.width;
        p.height = c.height;
        p.stride = c.stride;
        p.pixels.resize(c.size);
        EXPECT_EQ(p.complete(), c.complete);
    }
}

TEST(BgraPicture, SamePixelsLooksOnlyAtPixels) {
    const BgraPicture packed = numbered(5, 4, 0, 0);
    const BgraPicture padded = numbered(5, 4, 28, 0xAA);
    const BgraPicture other_padding = numbered(5, 4, 28, 0x55);
    const BgraPicture wider_padding = numbered(5, 4, 64, 0x11);
    EXPECT_TRUE(same_pixels(packed, padded));
    EXPECT_TRUE(same_pixels(padded, other_padding));
    EXPECT_TRUE(same_pixels(wider_padding, padded));

    BgraPicture last_pixel = padded;
    last_pixel.row(3)[4 * 4 + 2] ^= 1;
    EXPECT_FALSE(same_pixels(padded, last_pixel));
    EXPECT_FALSE(same_pixels(packed, last_pixel));
    BgraPicture first_pixel = packed;
    first_pixel.pixels[0] ^= 1;
    EXPECT_FALSE(same_pixels(first_pixel, padded));
    EXPECT_FALSE(same_pixels(packed, numbered(4, 5, 0, 0)));
}

TEST(Monitors, PrimaryIsTheFlaggedOneElseTheFirst) {
    const Monitor left{0, {0, 0, 1920, 1080}, false, "left"};
    const Monitor right{1, {1920, 0, 1280, 1024}, true, "right"};
    const Monitor other{2, {0, 1080, 800, 600}, false, "other"};
    EXPECT_EQ(*primary_of({left, right, other}), right);
    EXPECT_EQ(*primary_of({left, other}), left);
    EXPECT_EQ(primary_of({}), nullptr);
}

}  // namespace
}  // namespace orvane::platform
