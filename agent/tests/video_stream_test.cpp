// The H.264 path: the encoder's settings, and the stream itself judged on
// its packets. Scripted screens come from the fake platform; the codec
// dispatcher runs on its own thread on a clock that only the test moves,
// and a viewer reads its messages on a real loopback socket, parsing the
// Annex B NAL units of each packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "agent_test_support.h"
#include "manual_stream_clock.h"
#include "orvane/agent/streaming.h"
#include "orvane/agent/video_encoder.h"
#include "orvane/agent/video_policy.h"
#include "orvane/agent/video_rects.h"
#include "orvane/agent/video_stream.h"
#include "orvane/jpeg_decoder.h"
#include "orvane/protocol.h"
#ifdef ORVANE_LOSSLESS
#include "orvane/lossless.h"
#endif

namespace orvane::agent {
namespace {

using platform::BgraPicture;

constexpr int NAL_SLICE = 1, NAL_IDR = 5, NAL_SPS = 7, NAL_PPS = 8;

// The types of the NAL units of an Annex B byte stream.
std::multiset<int> nal_types(const std::uint8_t* data, std::size_t size) {
    std::multiset<int> types;
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.insert(data[i + 3] & 0x1f);
            i += 2;
        }
    }
    return types;
}

bool is_key_frame(const std::multiset<int>& nals) {
    return nals.count(NAL_IDR) && nals.count(NAL_SPS) && nals.count(NAL_PPS);
}

// A picture with detail everywhere; `shift` moves it sideways.
BgraPicture video_pattern(int w, int h, int shift = 0) {
    BgraPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            const int sx = x + shift;
            px[0] = static_cast<std::uint8_t>((sx * 3 + y) % 200);
            px[1] = static_cast<std::uint8_t>(((sx / 8) ^ (y / 8)) & 1 ? 220 : 30);
            px[2] = static_cast<std::uint8_t>((y * 2) % 250);
        }
    }
    return p;
}

TEST(VideoSettings, EncoderTablesFollowQualityAndPixelFormat) {
    const struct {
        std::string encoder;
        int quality;
        std::string pixel_format;
        std::string crf, profile;  // libx264 only
        std::int64_t bit_rate;     // the other encoder only
    } cases[] = {
        {ENCODER_X264, 90, PIX_YUV420, "19", "high", 0},
        {ENCODER_X264, 75, PIX_YUV444, "24", "high444", 0},
        {ENCODER_X264, 50, PIX_YUV420, "30", "high", 0},
        {ENCODER_X264, 60, PIX_YUV420, "30", "high", 0},
        {ENCODER_MF, 90, PIX_YUV420, "", "", 8000000},
        {ENCODER_MF, 75, PIX_YUV420, "", "", 4000000},
        {ENCODER_MF, 50, PIX_YUV420, "", "", 1500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder + " quality " + std::to_string(c.quality));
        const EncoderSettings s = encoder_settings(c.encoder, 518, 290, c.pixel_format, c.quality);
        EXPECT_EQ(s.width, 518);
        EXPECT_EQ(s.height, 290);
        EXPECT_EQ(s.pixel_format, c.pixel_format);
        EXPECT_EQ(s.time_base_num, 1);
        EXPECT_EQ(s.time_base_den, 1000);
        EXPECT_EQ(s.frame_rate, 30);
        EXPECT_EQ(s.gop_size, 600);
        EXPECT_EQ(s.max_b_frames, 0);
        const auto option = [&](const char* name) { return s.option(name) ? *s.option(name) : "(unset)"; };
        if (c.encoder == ENCODER_X264) {
            EXPECT_EQ(option("preset"), "ultrafast");
            EXPECT_EQ(option("tune"), "zerolatency");
            EXPECT_EQ(option("crf"), c.crf);
            EXPECT_EQ(option("x264-params"), "scenecut=0:rc-lookahead=0:sync-lookahead=0");
            EXPECT_EQ(option("profile"), c.profile);
            EXPECT_EQ(option("coder"), "cabac");
            EXPECT_EQ(s.bit_rate, 0);
        } else {
            EXPECT_EQ(s.bit_rate, c.bit_rate);
            EXPECT_EQ(option("rate_control"), "cbr");
            EXPECT_EQ(option("scenario"), "display_remoting");
            EXPECT_EQ(option("crf"), "(unset)");
        }
    }
}

TEST(VideoSettings, QualityRangesGiveEachQualityItsEncoderSettings) {
    const struct {
        int quality;
        const char* crf;
        std::int64_t bit_rate;
    } cases[] = {
        {10, "30", 1500000}, {50, "30", 1500000}, {74, "30", 1500000}, {75, "24", 4000000}, {76, "30", 1500000},
        {89, "30", 1500000}, {90, "19", 8000000}, {91, "30", 1500000}, {95, "30", 1500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality));
        const QualityBand& band = quality_band(c.quality);
        EXPECT_LE(band.low, c.quality);
        EXPECT_GE(band.high, c.quality);
        EXPECT_STREQ(band.crf, c.crf);
        EXPECT_EQ(band.bit_rate, c.bit_rate);
        EXPECT_EQ(*encoder_settings(ENCODER_X264, 64, 64, PIX_YUV420, c.quality).option("crf"), c.crf);
        EXPECT_EQ(encoder_settings(ENCODER_MF, 64, 64, PIX_YUV420, c.quality).bit_rate, c.bit_rate);
    }
    // The bands cover every quality a viewer can set.
    for (int quality = 10; quality <= 95; ++quality) {
        const QualityBand& band = quality_band(quality);
        EXPECT_TRUE(quality >= band.low && quality <= band.high) << quality;
    }
}

TEST(VideoSettings, OutputSizeIsEvenAndAtLeast64AndFormatFollowsSub) {
    EXPECT_EQ(video_length(1920, 0.27), 518);  // 518.4
    EXPECT_EQ(video_length(1080, 0.27), 290);  // 291.6 → 291 → even
    EXPECT_EQ(video_length(1919, 1.0), 1918);
    EXPECT_EQ(video_length(200, 0.25), 64);    // 50 is raised
    EXPECT_EQ(video_length(63, 1.0), 64);

    EXPECT_EQ(video_pixel_format(0, ENCODER_X264), PIX_YUV444);
    EXPECT_EQ(video_pixel_format(2, ENCODER_X264), PIX_YUV420);
    EXPECT_EQ(video_pixel_format(0, ENCODER_MF), PIX_YUV420);
}

TEST(VideoSettings, ProbeNamesLibx264AndItsEncoderOpensInBothFormats) {
    ASSERT_EQ(video_encoder_name(), ENCODER_X264);  // the install script provides it
    EXPECT_NO_THROW(_open_encoder(ENCODER_X264, 518, 290, PIX_YUV444, 90));
    EXPECT_THROW(_open_encoder(ENCODER_X264, 20000, 64, PIX_YUV420, 75), Error);  // wider than x264 allows
    EXPECT_THROW(_open_encoder("no_such_encoder", 64, 64, PIX_YUV420, 75), Error);
}

// The bytes of pictures of a moving pattern after a key frame, with the
// rate factor set to `crf` on the open encoder after the key frame.
std::size_t moving_bytes(int crf) {
    const auto encoder = _open_encoder(ENCODER_X264, 320, 240, PIX_YUV444, 75);
    std::size_t bytes = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == 1) encoder->set_crf(crf);
        encoder->encode(video_pattern(320, 240, i * 3), i, i == 0, [&](std::span<const std::uint8_t> packet) {
            if (i > 0) bytes += packet.size();
        });
    }
    return bytes;
}

TEST(VideoSettings, MotionRateFactorTakesEffectOnTheOpenEncoder) {
    const std::size_t band = moving_bytes(24), motion = moving_bytes(24 + MOTION_CRF_STEP);
    std::cout << "moving pattern: " << band << " bytes at crf 24, " << motion << " at crf " << 24 + MOTION_CRF_STEP
              << "\n";
    EXPECT_LT(motion * 10, band * 8) << "at least a fifth fewer bytes";
}

struct Packet {
    std::uint8_t type = 0;
    VideoHeader size;  // MSG_VIDEO only
    std::multiset<int> nals;
    Bytes payload;
    double at = 0;  // stream time when it was read
};

class VideoStream : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        // Messages are read only once the loop waits on the clock, by which
        // time they are on the socket.
        pair.client.set_recv_timeout(0.002);
        change([](StreamSettings& s) { s.codec = Codec::h264, s.fps = 30; });
    }

    void TearDown() override {
        stop.set();
        {
            std::lock_guard lock(flow.mutex);
            flow.cv.notify_all();
        }
        if (loop.joinable()) loop.join();
        AgentTest::TearDown();
    }

    void start() {
        loop = std::thread([this] { stream(conn, stop, flow, clock); });
    }

    void change(const std::function<void(StreamSettings&)>& edit) {
        std::lock_guard lock(flow.mutex);
        edit(flow.settings);
    }

    // The next picture message, acknowledged, moving the clock on until
    // one goes out.
    Packet next() {
        for (double waited = 0;; waited += test::ManualStreamClock::STEP) {
            clock.settle();
            if (auto p = arrived()) return *p;
            if (waited > 10) throw std::runtime_error("no picture within 10 s of stream time");
            clock.advance(test::ManualStreamClock::STEP);
        }
    }

    // The packets sent while the clock moves on by `seconds`.
    int count_for(double seconds) {
        int packets = 0;
        for (double waited = 0; waited < seconds; waited += test::ManualStreamClock::STEP) {
            clock.advance(test::ManualStreamClock::STEP);
            clock.settle();
            while (arrived()) ++packets;
        }
        return packets;
    }

    // The picture messages sent while the clock moves on by `seconds`.
    std::vector<Packet> packets_for(double seconds) {
        std::vector<Packet> packets;
        for (double waited = 0; waited < seconds; waited += test::ManualStreamClock::STEP) {
            clock.advance(test::ManualStreamClock::STEP);
            clock.settle();
            while (auto p = arrived()) packets.push_back(*p);
        }
        return packets;
    }

    // A picture message already sent, acknowledged; none when there is none.
    std::optional<Packet> arrived() {
        Message msg;
        try {
            msg = recv_msg(pair.client);
        } catch (const TimeoutError&) {
            return std::nullopt;
        }
        acknowledge_one();
        Packet p{msg.type, {}, {}, msg.payload, clock.now()};
        if (msg.type == MSG_VIDEO) {
            p.size = parse_video_header(msg.payload);
            p.nals = nal_types(msg.payload.data() + VIDEO_HEADER_SIZE, msg.payload.size() - VIDEO_HEADER_SIZE);
        }
        return p;
    }

    void acknowledge_one() {
        std::lock_guard lock(flow.mutex);
        flow.settings.inflight = std::max(0, flow.settings.inflight - 1);
        flow.cv.notify_all();
    }

    orvane::test::TcpPair pair = orvane::test::make_tcp_pair();
    LockedConn conn{pair.server};
    StopEvent stop;
    Flow flow{platform::current()};
    test::ManualStreamClock clock;
    std::thread loop;
};

TEST_F(VideoStream, StillScreenEncodesThirteenFramesThenStopsUntilAKeyFrameIsAsked) {
    fake.screen->push(video_pattern(320, 240));
    start();

    const Packet first = next();
    EXPECT_EQ(first.type, MSG_VIDEO);
    EXPECT_EQ(first.size.w, 320);
    EXPECT_EQ(first.size.h, 240);
    EXPECT_TRUE(is_key_frame(first.nals)) << "the first packet is an IDR picture with SPS and PPS";

    // The capture that changed and the next 12 identical ones (0.4 s at
    // 30 frames a second), then nothing.
    EXPECT_EQ(1 + count_for(1.0), 1 + SETTLE_FRAMES);
    const int captures = fake.screen->captures();

    change([](StreamSettings& s) { s.need_key = true; });
    const Packet key = next();
    EXPECT_TRUE(is_key_frame(key.nals)) << "a key request on a still screen brings a key frame";
    EXPECT_EQ(count_for(1.0), 0);
    EXPECT_GT(fake.screen->captures(), captures);  // still watching the screen
}

TEST_F(VideoStream, QualityChangeReopensTheEncoderWithAKeyFrame) {
    fake.screen->push(video_pattern(320, 240));
    start();
    EXPECT_TRUE(is_key_frame(next().nals));
    count_for(1.0);  // the still screen settles

    // A change of the screen alone is an ordinary picture...
    fake.screen->push(video_pattern(320, 240, 5));
    const Packet moved = next();
    EXPECT_FALSE(moved.nals.count(NAL_IDR));
    EXPECT_TRUE(moved.nals.count(NAL_SLICE));
    count_for(1.0);  // the still screen settles

    // ...a change of quality opens a new encoder, whose first picture is a key frame.
    change([](StreamSettings& s) { s.quality = 90; });
    fake.screen->push(video_pattern(320, 240, 9));
    EXPECT_TRUE(is_key_frame(next().nals));
}

TEST_F(VideoStream, ScaleSetsTheEncodedSize) {
    fake.screen->push(video_pattern(1920, 1080));
    change([](StreamSettings& s) { s.scale = 0.27; });
    start();
    const Packet first = next();
    EXPECT_EQ(first.size.w, 518);
    EXPECT_EQ(first.size.h, 290);
}

TEST_F(VideoStream, JpegSettingEndsVideoAndTheNextPictureIsWhole) {
    fake.screen->push(video_pattern(320, 240));
    start();
    EXPECT_EQ(next().type, MSG_VIDEO);

    change([](StreamSettings& s) { s.codec = Codec::jpeg; });
    Packet p = next();
    while (p.type == MSG_VIDEO) p = next();  // sent before the loop saw the change
    EXPECT_EQ(p.type, MSG_FRAME);

    change([](StreamSettings& s) { s.codec = Codec::h264; });
    p = next();
    while (p.type != MSG_VIDEO) p = next();
    EXPECT_TRUE(is_key_frame(p.nals)) << "video starts again with a new encoder";
}

TEST_F(VideoStream, EncoderThatFailsAtTheRealSizeFallsBackToJpeg) {
    // The probe opened at 64 × 64; x264 refuses pictures wider than 16384.
    fake.screen->set_monitor({0, 0, 20000, 64});
    fake.screen->push(platform::fake::solid_picture(20000, 64, 10, 20, 30));
    start();

    EXPECT_EQ(next().type, MSG_FRAME);
    ASSERT_TRUE(log_has("; falling back to JPEG"));
    const std::string log = orvane::test::read_file(dir / "agent.log");
    const auto first = log.find("video stream error: ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("video stream error: ", first + 1), std::string::npos) << "one log line";
    EXPECT_EQ(flow.snapshot().codec, Codec::jpeg);
}

// ---- Rectangles over video, for a viewer that takes them ------------------------

// `base` with a small block of another colour at (x, y).
BgraPicture with_block(BgraPicture base, int x, int y, int w, int h, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b) {
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            std::uint8_t* px = &base.pixels[(static_cast<std::size_t>(row) * base.width + col) * 4];
            px[0] = b, px[1] = g, px[2] = r;
        }
    return base;
}

std::vector<std::uint8_t> types_of(const std::vector<Packet>& packets) {
    std::vector<std::uint8_t> types;
    for (const Packet& p : packets) types.push_back(p.type);
    return types;
}

class VideoRectsStream : public VideoStream {
protected:
    void SetUp() override {
        VideoStream::SetUp();
        change([](StreamSettings& s) { s.video_rects = true; });
    }

    // The next picture message, which must be a rectangle, decoded.
    struct SentRect {
        RectHeader header;
        RgbPicture pixels;
    };
    SentRect next_rect() {
        const Packet p = next();
        EXPECT_EQ(p.type, MSG_RECT);
        if (p.type != MSG_RECT) return {};
        JpegDecoder jpeg;
        return {parse_rect_header(p.payload),
                jpeg.decode(p.payload.data() + RECT_HEADER_SIZE, p.payload.size() - RECT_HEADER_SIZE)};
    }

    // Starts on `screen` and lets the still screen's settle pictures pass.
    void start_settled(const BgraPicture& screen) {
        fake.screen->push(screen);
        start();
        ASSERT_TRUE(is_key_frame(next().nals));
        packets_for(1.5);
    }
};

TEST_F(VideoRectsStream, StillScreenSettlesAtAFallingRateThenCostsNothing) {
    fake.screen->push(video_pattern(320, 240));
    start();
    const Packet first = next();
    ASSERT_TRUE(is_key_frame(first.nals));

    const std::vector<Packet> settle = packets_for(1.5);
    ASSERT_EQ(settle.size(), static_cast<std::size_t>(SETTLE_STEPS)) << "in place of 12 at the full rate";
    double gap = 0, last = first.at;
    for (const Packet& p : settle) {
        EXPECT_EQ(p.type, MSG_VIDEO);
        EXPECT_GE(p.at - last, gap) << "each settle picture waits at least as long as the one before";
        gap = p.at - last;
        last = p.at;
    }
    EXPECT_GT(gap, 0.4) << "the last ones are far apart";
    const int captures = fake.screen->captures();
    EXPECT_TRUE(packets_for(2.0).empty()) << "a still screen sends nothing";
    EXPECT_GT(fake.screen->captures(), captures) << "while still watching it";
}

TEST_F(VideoRectsStream, SmallChangeGoesOutAsARectangleAndIsFoldedInWhenStill) {
    const BgraPicture base = video_pattern(320, 240);
    start_settled(base);

    fake.screen->push(with_block(base, 100, 50, 20, 16, 250, 10, 10));
    const auto [header, pixels] = next_rect();
    EXPECT_EQ(header.x, 100);
    EXPECT_EQ(header.y, 50);
    EXPECT_EQ(header.picture_w, 320) << "a rectangle of the video picture";
    EXPECT_EQ(header.picture_h, 240);
    EXPECT_EQ(pixels.width, 20);
    EXPECT_EQ(pixels.height, 16);
    EXPECT_NEAR(pixels.row(8)[10 * 3], 250, 8);
    EXPECT_NEAR(pixels.row(8)[10 * 3 + 1], 10, 8);

    // Nothing more while the fold waits for FOLD_DELAY of stillness; then
    // ordinary pictures carry the change into the video.
    const std::vector<Packet> quiet = packets_for(FOLD_DELAY - 0.06);
    EXPECT_TRUE(quiet.empty());
    const std::vector<Packet> fold = packets_for(1.5);
    ASSERT_FALSE(fold.empty());
    EXPECT_EQ(types_of(fold), std::vector<std::uint8_t>(fold.size(), MSG_VIDEO));
    EXPECT_FALSE(fold[0].nals.count(NAL_IDR)) << "the fold is an ordinary picture";
    EXPECT_LE(fold.size(), 2u);
}

TEST_F(VideoRectsStream, TypingCostsRectanglesAndNoVideoUntilItPauses) {
    const BgraPicture base = video_pattern(320, 240);
    start_settled(base);
    BgraPicture screen = base;
    std::vector<Packet> typed;
    for (int key = 0; key < 10; ++key) {  // 5 characters a second
        screen = with_block(screen, 10 + key * 9, 100, 8, 14, 240, 240, 240);
        fake.screen->push(screen);
        for (const Packet& p : packets_for(0.2)) typed.push_back(p);
    }
    EXPECT_EQ(types_of(typed), std::vector<std::uint8_t>(10, MSG_RECT)) << "one rectangle a key, no video";
    const std::vector<Packet> pause = packets_for(1.5);
    ASSERT_FALSE(pause.empty());
    EXPECT_EQ(pause[0].type, MSG_VIDEO) << "the pause folds them in";
}

TEST_F(VideoRectsStream, BigChangeIsAVideoPicture) {
    start_settled(video_pattern(320, 240));
    fake.screen->push(video_pattern(320, 240, 5));  // everything moves
    const Packet moved = next();
    EXPECT_EQ(moved.type, MSG_VIDEO);
    EXPECT_TRUE(moved.nals.count(NAL_SLICE));
    // A change of more than a twentieth of the picture is one too.
    fake.screen->push(with_block(video_pattern(320, 240, 5), 0, 0, 97, 40, 1, 2, 3));
    packets_for(0.02);
    EXPECT_EQ(next().type, MSG_VIDEO);
}

TEST_F(VideoRectsStream, KeyFrameRequestAfterRectanglesFoldsThemIn) {
    const BgraPicture base = video_pattern(320, 240);
    start_settled(base);
    fake.screen->push(with_block(base, 40, 40, 10, 10, 0, 0, 250));
    EXPECT_EQ(next().type, MSG_RECT);
    change([](StreamSettings& s) { s.need_key = true; });
    const Packet key = next();
    EXPECT_EQ(key.type, MSG_VIDEO);
    EXPECT_TRUE(is_key_frame(key.nals));
    // The screen has not changed since, and the rectangle is in the key frame.
    const std::vector<Packet> after = packets_for(1.5);
    for (const Packet& p : after) EXPECT_EQ(p.type, MSG_VIDEO);
}

// A viewer that did not ask gets a video picture for a small change too.
TEST_F(VideoStream, SmallChangeIsVideoForAViewerWithoutRectangles) {
    const BgraPicture base = video_pattern(320, 240);
    fake.screen->push(base);
    start();
    ASSERT_TRUE(is_key_frame(next().nals));
    packets_for(1.5);
    fake.screen->push(with_block(base, 100, 50, 20, 16, 250, 10, 10));
    EXPECT_EQ(next().type, MSG_VIDEO);
}

// Scaled video (a window smaller than the screen) gets its rectangles in
// the video picture's pixels, covering the change.
TEST_F(VideoRectsStream, RectanglesOfScaledVideoAreInTheVideoPicturesPixels) {
    change([](StreamSettings& s) { s.scale = 0.5; });
    const BgraPicture base = video_pattern(320, 240);
    start_settled(base);
    fake.screen->push(with_block(base, 101, 51, 20, 16, 250, 10, 10));
    const auto [header, pixels] = next_rect();
    EXPECT_EQ(header.picture_w, 160);
    EXPECT_EQ(header.picture_h, 120);
    EXPECT_EQ(header.x, 50);  // 101 / 2, rounded down
    EXPECT_EQ(header.y, 25);
    EXPECT_EQ(pixels.width, 11);  // 50 up to 121 / 2 rounded up
    EXPECT_EQ(pixels.height, 9);
    EXPECT_NEAR(pixels.row(4)[5 * 3], 250, 12) << "inside the block";
}

#ifdef ORVANE_LOSSLESS
// ---- Rectangles over video as lossless updates ---------------------------------

// A terminal-like screen: a flat background with rows of two-colour "text".
BgraPicture text_screen(int w, int h) {
    BgraPicture p = with_block(video_pattern(w, h), 0, 0, w, h, 20, 24, 28);
    for (int y = 8; y + 14 < h; y += 20)
        for (int x = 4; x + 6 < w / 2; x += 9) p = with_block(p, x, y + (x % 5), 6, 9, 200, 210, 190);
    return p;
}

RgbPicture rgb_of(const BgraPicture& screen) {
    RgbPicture out;
    bgra_to_rgb(screen, out);
    return out;
}

// The form byte of each rectangle of a MSG_LOSSLESS payload (lossless.h).
std::vector<std::uint8_t> rect_forms(const Bytes& payload) {
    const auto u16 = [&](std::size_t at) { return payload.at(at) << 8 | payload.at(at + 1); };
    std::size_t at = LOSSLESS_HEADER_SIZE + static_cast<std::size_t>(u16(4)) * LOSSLESS_MOVE_SIZE;
    std::vector<std::uint8_t> forms;
    for (int i = 0; i < u16(6); ++i) {
        forms.push_back(payload.at(at + 8));
        const std::size_t size = static_cast<std::size_t>(payload.at(at + 9)) << 24 | payload.at(at + 10) << 16 |
                                 payload.at(at + 11) << 8 | payload.at(at + 12);
        at += LOSSLESS_RECT_HEAD_SIZE + size;
    }
    return forms;
}

class LosslessRectsStream : public VideoRectsStream {
protected:
    void SetUp() override {
        VideoRectsStream::SetUp();
        change([](StreamSettings& s) { s.lossless_rects = true; });
    }

    // The next picture message, which must be a lossless update, decoded.
    LosslessUpdate<RgbPicture> next_update(Bytes* payload = nullptr) {
        const Packet p = next();
        EXPECT_EQ(p.type, MSG_LOSSLESS);
        LosslessUpdate<RgbPicture> update;
        if (p.type != MSG_LOSSLESS) return update;
        decoder.decode(p.payload, update);
        if (payload) *payload = p.payload;
        return update;
    }

    LosslessDecoder decoder;
};

// Each key of a typed line is one update that turns the picture before it
// into the screen exactly, with no video until the typing pauses.
TEST_F(LosslessRectsStream, TypedTextArrivesExactOverTheVideoPicture) {
    BgraPicture screen = text_screen(320, 240);
    start_settled(screen);
    RgbPicture shown = rgb_of(screen);
    for (int key = 0; key < 8; ++key) {
        SCOPED_TRACE("key " + std::to_string(key));
        // A glyph of two colours, at an odd place across block edges.
        screen = with_block(screen, 13 + key * 9, 101, 7, 13, 230, 230, 230);
        screen = with_block(screen, 15 + key * 9, 104, 3, 5, 20, 24, 28);
        fake.screen->push(screen);
        Bytes payload;
        const auto update = next_update(&payload);
        EXPECT_EQ(update.width, 320) << "an update of the video picture";
        EXPECT_EQ(update.height, 240);
        EXPECT_TRUE(update.moves.empty());
        for (const std::uint8_t form : rect_forms(payload))
            EXPECT_NE(form & ~FORM_ZSTD, static_cast<int>(LosslessForm::jpeg)) << "text is sent exactly";
        apply_update(shown, update);
        ASSERT_EQ(shown.pixels, rgb_of(screen).pixels) << "pixel-exact over the previous picture";
        packets_for(0.1);
    }
    EXPECT_TRUE(packets_for(1.5).empty()) << "exact keys are not folded into the video";
}

// A change whose blocks look photographic goes out as JPEG inside the
// update, as the lossless codec sends it; the flat part beside it exactly.
TEST_F(LosslessRectsStream, PhotographicBlocksOfAChangeAreJpeg) {
    const BgraPicture base = text_screen(320, 240);
    start_settled(base);
    // 16 × 16 of video at a block's place, and a flat strip in the next block.
    BgraPicture screen = base;
    const BgraPicture photo = video_pattern(320, 240, 7);
    for (int y = 160; y < 176; ++y)
        std::copy_n(&photo.pixels[(static_cast<std::size_t>(y) * 320 + 160) * 4], 16 * 4,
                    &screen.pixels[(static_cast<std::size_t>(y) * 320 + 160) * 4]);
    screen = with_block(screen, 176, 160, 10, 16, 90, 200, 90);
    fake.screen->push(screen);
    Bytes payload;
    const auto update = next_update(&payload);
    std::vector<int> forms;
    for (const std::uint8_t form : rect_forms(payload)) forms.push_back(form & ~FORM_ZSTD);
    std::sort(forms.begin(), forms.end());
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_NE(forms[0], static_cast<int>(LosslessForm::jpeg)) << "the flat strip";
    EXPECT_EQ(forms[1], static_cast<int>(LosslessForm::jpeg)) << "the photographic block";
    RgbPicture shown = rgb_of(base);
    apply_update(shown, update);
    const RgbPicture want = rgb_of(screen);
    EXPECT_EQ(shown.row(165)[180 * 3 + 1], 200) << "the strip exact";
    EXPECT_NEAR(shown.row(168)[168 * 3], want.row(168)[168 * 3], 24) << "the block close";
}

// Which form a small change takes, by what the viewer asked for and the
// video's scale: lossless only when asked and the video is the screen's size.
struct FormCase {
    const char* name;
    bool lossless;
    double scale;
    std::uint8_t type;
    int picture_w;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class SmallChangeForm : public VideoStream, public ::testing::WithParamInterface<FormCase> {};

TEST_P(SmallChangeForm, FollowsTheViewersSettingAndTheScale) {
    const FormCase& c = GetParam();
    change([&](StreamSettings& s) { s.video_rects = true, s.lossless_rects = c.lossless, s.scale = c.scale; });
    const BgraPicture base = text_screen(320, 240);
    fake.screen->push(base);
    start();
    ASSERT_TRUE(is_key_frame(next().nals));
    packets_for(1.5);
    const BgraPicture typed = with_block(base, 101, 51, 7, 13, 230, 230, 230);
    fake.screen->push(typed);
    const Packet p = next();
    ASSERT_EQ(p.type, c.type);
    if (p.type == MSG_RECT) {
        const RectHeader header = parse_rect_header(p.payload);
        EXPECT_EQ(header.picture_w, c.picture_w);
        EXPECT_EQ(header.x, 101 * c.picture_w / 320);
    } else {
        LosslessDecoder decoder;
        LosslessUpdate<RgbPicture> update;
        decoder.decode(p.payload, update);
        RgbPicture shown = rgb_of(base);
        apply_update(shown, update);
        EXPECT_EQ(shown.pixels, rgb_of(typed).pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(VideoRects, SmallChangeForm,
                         ::testing::Values(FormCase{"older_viewer", false, 1.0, MSG_RECT, 320},
                                           FormCase{"lossless_viewer", true, 1.0, MSG_LOSSLESS, 320},
                                           FormCase{"lossless_viewer_scaled", true, 0.5, MSG_RECT, 160}),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });
#endif

TEST(VideoRectsCover, ScaledCoverHoldsTheAreaInWholePixels) {
    const struct {
        Rect area;
        int screen_w, screen_h, w, h;
        Rect cover;
    } cases[] = {
        {{101, 51, 121, 67}, 320, 240, 160, 120, {50, 25, 61, 34}},
        {{0, 0, 1, 1}, 1920, 1080, 518, 290, {0, 0, 1, 1}},
        {{1919, 1079, 1920, 1080}, 1920, 1080, 518, 290, {517, 289, 518, 290}},
        {{10, 10, 20, 20}, 320, 240, 320, 240, {10, 10, 20, 20}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaled_cover(c.area, c.screen_w, c.screen_h, c.w, c.h), c.cover)
            << c.area.left << "," << c.area.top << " on " << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace orvane::agent
