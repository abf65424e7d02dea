// One encode → decode test body for every picture path: the agent's stream
// of a changing screen, decoded by the viewer's own decoders, shows each
// source picture faithfully.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/agent/session.h"
#include "orvane/agent/streaming.h"
#include "orvane/lossless.h"
#include "orvane/picture_messages.h"
#include "orvane/protocol.h"
#include "orvane/video_decoder.h"

namespace orvane::agent {
namespace {

using platform::BgraPicture;

// Smooth colour gradients with a few lines of grey text-like strokes and
// window edges; `step`
// moves the whole scene sideways.
BgraPicture scene(int w, int h, int step) {
    BgraPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            const int sx = x + 7 * step;
            const bool text_line = y >= 40 && y < 100 && y % 20 < 12;
            const bool stroke = (text_line && sx % 13 < 2) || y == 120 || sx % 160 == 0;
            px[0] = static_cast<std::uint8_t>(stroke ? 60 : 140 + (sx % 320) / 4);
            px[1] = static_cast<std::uint8_t>(stroke ? 60 : 100 + y / 2);
            px[2] = static_cast<std::uint8_t>(stroke ? 60 : 200 - (sx % 320) / 5);
        }
    }
    return p;
}

// What a viewer shows: whole pictures, pasted rectangles, decoded video.
class Display {
public:
    void apply(const Message& msg) {
        if (msg.type == MSG_FRAME) {
            pictures_.decode_frame(msg.payload, shown_);
        } else if (msg.type == MSG_RECT) {
            paste_rect(shown_, pictures_.decode_rect(msg.payload));
        } else if (msg.type == MSG_LOSSLESS) {
            lossless_.decode(msg.payload, update_);
            apply_update(shown_, update_);
        } else if (msg.type == MSG_VIDEO) {
            if (!video_) video_.emplace();
            video_->decode(msg.payload.data() + VIDEO_HEADER_SIZE, msg.payload.size() - VIDEO_HEADER_SIZE,
                           [&](RgbPicture& picture) { shown_ = picture; });
        }
    }
    const RgbPicture& shown() const { return shown_; }

private:
    PictureDecoder pictures_;
    LosslessDecoder lossless_;
    LosslessUpdate<RgbPicture> update_;
    std::optional<H264Decoder> video_;
    RgbPicture shown_;
};

class RoundTrip : public test::AgentTest, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        stop.set();
        {
            std::lock_guard lock(flow.mutex);
            flow.cv.notify_all();
        }
        if (loop.joinable()) loop.join();
        AgentTest::TearDown();
    }

    orvane::test::TcpPair pair = orvane::test::make_tcp_pair();
    LockedConn conn{pair.server};
    StopEvent stop;
    Flow flow{platform::current()};
    std::thread loop;
};

TEST_P(RoundTrip, DecodedStreamReproducesEachSourcePicture) {
    {
        std::lock_guard lock(flow.mutex);
        flow.settings.codec = parse_codec(GetParam());
        flow.settings.quality = 75;
        flow.settings.sub = SUB_420;
        flow.settings.fps = 30;
    }
    pair.client.set_recv_timeout(5);
    loop = std::thread([this] { stream(conn, stop, flow); });

    Display display;
    RgbPicture before;  // the previous source picture
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE("picture " + std::to_string(step));
        const BgraPicture source = scene(320, 240, step);
        RgbPicture expected;
        bgra_to_rgb(source, expected);
        fake.screen->push(source);

        // Messages for the previous picture may still be on their way; the
        // first message that shows the new one is judged.
        double quality = 0;
        for (int i = 0; i < 20 && quality == 0; ++i) {
            display.apply(recv_msg(pair.client));
            acknowledge(flow);
            const RgbPicture& shown = display.shown();
            if (shown.width != 320 || shown.height != 240) continue;
            const double to_new = orvane::test::psnr(shown, expected);
            if (step == 0 || to_new > orvane::test::psnr(shown, before)) quality = to_new;
        }
        EXPECT_GE(quality, 32.0);
        before = expected;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, RoundTrip, ::testing::Values("jpeg", "h264", "lossless"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace orvane::agent
