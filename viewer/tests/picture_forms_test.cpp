// The shared decoders' output in the display's 32-bit form next to their
// RGB output: the same pixels, so the window that now draws the 32-bit form
// shows what the RGB path showed.
#include <gtest/gtest.h>

#include "orvane/agent/jpeg.h"
#include "orvane/picture_messages.h"
#include "orvane/protocol.h"
#include "orvane/video_decoder.h"
#include "orvane/viewer/display.h"
#include "viewer_test_support.h"

namespace orvane::viewer {
namespace {

using namespace orvane::viewer::test;

// Pixel for pixel: R, G, B equal, the fourth byte 255.
void expect_same_pixels(const RgbPicture& rgb, const Rgb32Picture& rgb32) {
    ASSERT_EQ(rgb32.width, rgb.width);
    ASSERT_EQ(rgb32.height, rgb.height);
    ASSERT_EQ(rgb32.pixels.size(), rgb.pixels.size() / 3 * 4);
    std::size_t differing = 0, not_opaque = 0;
    for (std::size_t i = 0, o = 0; o < rgb.pixels.size(); i += 4, o += 3) {
        if (rgb32.pixels[i] != rgb.pixels[o + 2] || rgb32.pixels[i + 1] != rgb.pixels[o + 1] ||
            rgb32.pixels[i + 2] != rgb.pixels[o])
            ++differing;
        if (rgb32.pixels[i + 3] != 255) ++not_opaque;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(not_opaque, 0u);
}

TEST(PictureForms, JpegPicturesAndRectanglesDecodeToTheSamePixels) {
    struct Case {
        int quality, sub;
    } cases[] = {{95, agent::SUB_444}, {75, agent::SUB_420}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        PictureDecoder decoder;
        const Bytes whole = agent::_jpeg(moving_picture(160, 96, 1), c.quality, c.sub);
        RgbPicture rgb;
        Rgb32Picture rgb32;
        decoder.decode_frame(whole, rgb);
        decoder.decode_frame(whole, rgb32);
        expect_same_pixels(rgb, rgb32);

        const Bytes jpeg = agent::_jpeg(moving_picture(40, 24, 5), c.quality, c.sub);
        const Bytes part = make_rect_payload({24, 16, 160, 96}, jpeg.data(), jpeg.size());
        DecodedRect32 rect32;
        decoder.decode_rect(part, rect32);
        EXPECT_TRUE(paste_rect(rgb, decoder.decode_rect(part)));
        EXPECT_TRUE(paste_rect(rgb32, rect32));
        expect_same_pixels(rgb, rgb32);
    }
}

TEST(PictureForms, VideoPicturesDecodeToTheSamePixels) {
    TestVideoEncoder encoder(320, 240);
    H264Decoder to_rgb, to_rgb32;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        const Bytes packet = encoder.encode(moving_picture(320, 240, step));
        RgbPicture rgb;
        Rgb32Picture rgb32;
        int rgb_pictures = 0, rgb32_pictures = 0;
        to_rgb.decode(packet.data(), packet.size(), [&](RgbPicture& p) { rgb = p, ++rgb_pictures; });
        to_rgb32.decode(packet.data(), packet.size(), [&](Rgb32Picture& p) { rgb32 = p, ++rgb32_pictures; });
        ASSERT_EQ(rgb_pictures, 1);
        ASSERT_EQ(rgb32_pictures, 1);
        expect_same_pixels(rgb, rgb32);
    }
}

// The window resamples the 32-bit form where it resampled RGB before: the
// same picture at its own size, and a near-identical one when scaled.
TEST(PictureForms, ResamplingTheDisplayFormMatchesTheRgbPath) {
    const RgbPicture rgb = moving_picture(192, 108, 2);
    Rgb32Picture rgb32;
    PictureDecoder decoder;
    const Bytes jpeg = agent::_jpeg(rgb, 95, agent::SUB_444);
    RgbPicture decoded;
    decoder.decode_frame(jpeg, decoded);
    decoder.decode_frame(jpeg, rgb32);
    struct Case {
        int w, h;
        Filter filter;
    } cases[] = {{192, 108, Filter::bilinear}, {96, 54, Filter::bilinear}, {160, 90, Filter::lanczos},
                 {288, 162, Filter::lanczos}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Resampler from_rgb, from_rgb32;
        Rgb32Picture old_way, new_way;
        old_way.resize(c.w, c.h);
        new_way.resize(c.w, c.h);
        from_rgb.to_display(decoded, c.w, c.h, c.filter, old_way.pixels.data(), static_cast<int>(old_way.stride()));
        from_rgb32.to_display(rgb32, c.w, c.h, c.filter, new_way.pixels.data(), static_cast<int>(new_way.stride()));
        if (c.w == rgb.width) {
            EXPECT_EQ(new_way.pixels, old_way.pixels);
            continue;
        }
        EXPECT_GE(psnr(rgb_of(new_way), rgb_of(old_way)), 40.0);
        std::size_t not_opaque = 0;
        for (std::size_t i = 3; i < new_way.pixels.size(); i += 4) not_opaque += new_way.pixels[i] != 255;
        EXPECT_EQ(not_opaque, 0u);
    }
}

}  // namespace
}  // namespace orvane::viewer
