// Our BGRA → 4:4:4 conversion against FFmpeg's scaler, which it replaces on
// the video path: the same matrix and range, so the viewer's colours do not
// shift when one or the other converts.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <vector>

#include "orvane/agent/yuv_convert.h"

namespace orvane::agent {
namespace {

TEST(YuvConvert, MatchesFfmpegsScalerWithinOneStep) {
    // Every grey, the primaries and their mixes, and a spread of colours,
    // at an odd width.
    const int w = 257, h = 67;
    platform::BgraPicture picture{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = picture.row(y) + 4 * x;
            const int grey = x % 256;
            switch (y % 3) {
                case 0: px[0] = px[1] = px[2] = static_cast<std::uint8_t>(grey); break;
                case 1: px[0] = (x & 1) * 255, px[1] = (x & 2) / 2 * 255, px[2] = (x & 4) / 4 * 255; break;
                default:
                    px[0] = static_cast<std::uint8_t>(x * 7 + y), px[1] = static_cast<std::uint8_t>(x * 13 + 3 * y),
                    px[2] = static_cast<std::uint8_t>(x * 29 + 5 * y);
            }
        }
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(w) * h * 3), theirs(ours.size());
    const auto planes = [&](std::vector<std::uint8_t>& v) {
        return YuvPlanes{{v.data(), v.data() + w * h, v.data() + 2 * w * h},
                         {static_cast<std::size_t>(w), static_cast<std::size_t>(w), static_cast<std::size_t>(w)}};
    };
    bgra_to_yuv444(picture, planes(ours));

    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV444P, SWS_AREA, nullptr, nullptr,
                                     nullptr);
    ASSERT_NE(sws, nullptr);
    const YuvPlanes out = planes(theirs);
    const std::uint8_t* src[] = {picture.pixels.data()};
    const int src_stride[] = {w * 4};
    std::uint8_t* dst[] = {out.plane[0], out.plane[1], out.plane[2]};
    const int dst_stride[] = {w, w, w};
    sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
    sws_freeContext(sws);

    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    EXPECT_LE(worst, 1);
    // Greys are exactly grey: no tint on text and windows.
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(ours[static_cast<std::size_t>(w) * h + x], 128) << "U at grey " << x;
        EXPECT_EQ(ours[static_cast<std::size_t>(2) * w * h + x], 128) << "V at grey " << x;
    }
    EXPECT_EQ(ours[0], 16) << "black";
    EXPECT_EQ(ours[255], 235) << "white";
}

}  // namespace
}  // namespace orvane::agent
