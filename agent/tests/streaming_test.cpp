// The JPEG stream end to end: scripted screens from the fake platform, the
// loop on its own thread on a clock that only the test moves, and a viewer
// on a real loopback socket that reads the messages, notes the clock's time
// at which each went out, decodes their JPEG headers and compares their
// bytes with encodes of the expected pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "agent_test_support.h"
#include "manual_stream_clock.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/agent/jpeg_stream.h"
#include "orvane/agent/streaming.h"
#include "orvane/agent/video_stream.h"
#include "orvane/protocol.h"

namespace orvane::agent {
namespace {

using platform::BgraPicture;

// Detail everywhere (so JPEG settings show in the bytes), every channel below 200.
BgraPicture pattern(int w, int h) {
    BgraPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            px[0] = static_cast<std::uint8_t>((x * 3 + y) % 200);
            px[1] = static_cast<std::uint8_t>((x + y * 2) % 200);
            px[2] = static_cast<std::uint8_t>(((x ^ y) & 63) + 50);
        }
    }
    return p;
}

// `p` with `area` painted white.
BgraPicture painted(BgraPicture p, const Rect& area) {
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            std::fill_n(&p.pixels[(static_cast<std::size_t>(y) * p.width + x) * 4], 3, 255);
    return p;
}

// The same pixels with `extra` bytes of `filler` after each row.
BgraPicture padded(const BgraPicture& p, std::size_t extra, std::uint8_t filler) {
    BgraPicture out;
    out.width = p.width;
    out.height = p.height;
    out.stride = p.row_bytes() + extra;
    out.pixels.assign(out.stride * static_cast<std::size_t>(p.height), filler);
    for (int y = 0; y < p.height; ++y) std::copy_n(p.row(y), p.row_bytes(), out.row(y));
    return out;
}

RgbPicture rgb(const BgraPicture& p) {
    RgbPicture out;
    bgra_to_rgb(p, out);
    return out;
}

struct Received {
    std::uint8_t type = 0;
    RectHeader rect;  // MSG_RECT only
    Bytes jpeg;
    JpegHeader header;
    double at = 0;  // the stream clock's time when it went out
};

class StreamFrames : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        // Messages are read only once the loop waits on the clock, by which
        // time they are on the socket.
        viewer().set_recv_timeout(0.002);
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

    Socket& viewer() { return pair.client; }

    void start() {
        loop = std::thread([this] { stream_frames(conn, stop, flow, ws, clock); });
    }

    void change(const std::function<void(StreamSettings&)>& edit) {
        std::lock_guard lock(flow.mutex);
        edit(flow.settings);
    }

    // The next picture message, moving the clock on until one goes out
    // (at most `within` seconds); acknowledged the way the session runner
    // handles the viewer's "ack" unless `ack` is false.
    Received next(bool ack = true, double within = 10) {
        for (double waited = 0;; waited += test::ManualStreamClock::STEP) {
            clock.settle();
            if (auto r = arrived(ack)) return *r;
            if (waited > within) throw std::runtime_error("no picture within the time");
            clock.advance(test::ManualStreamClock::STEP);
        }
    }

    // Every message sent while the clock moves on by `seconds`.
    std::vector<Received> run_for(double seconds, bool ack = true) {
        std::vector<Received> out;
        for (double waited = 0; waited < seconds; waited += test::ManualStreamClock::STEP) {
            clock.advance(test::ManualStreamClock::STEP);
            clock.settle();
            while (auto r = arrived(ack)) out.push_back(*r);
        }
        return out;
    }

    void expect_silence(double seconds) {
        const auto sent = run_for(seconds);
        EXPECT_TRUE(sent.empty()) << sent.size() << " messages, the first at +" << sent[0].at - clock.now();
    }

    std::optional<Received> arrived(bool ack) {
        Message msg;
        try {
            msg = recv_msg(viewer());
        } catch (const TimeoutError&) {
            return std::nullopt;
        }
        Received r;
        r.at = clock.now();
        r.type = msg.type;
        if (msg.type == MSG_RECT) {
            r.rect = parse_rect_header(msg.payload);
            r.jpeg.assign(msg.payload.begin() + RECT_HEADER_SIZE, msg.payload.end());
        } else {
            r.jpeg = std::move(msg.payload);
        }
        r.header = decoder.header(r.jpeg.data(), r.jpeg.size());
        if (ack) {
            std::lock_guard lock(flow.mutex);
            flow.settings.inflight = std::max(0, flow.settings.inflight - 1);
            flow.cv.notify_all();
        }
        return r;
    }

    static void expect_rect(const Received& r, int x, int y, int w, int h, const Bytes& jpeg) {
        EXPECT_EQ(r.type, MSG_RECT);
        EXPECT_EQ(r.rect.x, x);
        EXPECT_EQ(r.rect.y, y);
        EXPECT_EQ(r.rect.picture_w, w);
        EXPECT_EQ(r.rect.picture_h, h);
        EXPECT_TRUE(r.jpeg == jpeg) << "the JPEG differs from the expected encode";
    }

    orvane::test::TcpPair pair = orvane::test::make_tcp_pair();
    LockedConn conn{pair.server};
    StopEvent stop;
    Flow flow{platform::current()};
    StreamWorkspace ws;
    test::ManualStreamClock clock;
    std::thread loop;
    JpegDecoder decoder;
};

TEST_F(StreamFrames, StillScreenGivesOnePictureOneRefinementThenNothing) {
    change([](StreamSettings& s) { s.quality = 50, s.sub = SUB_420; });
    const BgraPicture screen = pattern(160, 120);
    fake.screen->push(screen);
    start();

    const Received first = next();
    EXPECT_EQ(first.type, MSG_FRAME);
    EXPECT_TRUE(first.jpeg == _jpeg(rgb(screen), 50, SUB_420));

    // The refinement: the same pixels, whole, at quality 95 and 4:4:4, in
    // the first iteration after the picture is REFINE_SETTLE old.
    const Received refinement = next();
    expect_rect(refinement, 0, 0, 160, 120, _jpeg(rgb(screen), 95, SUB_444));
    EXPECT_EQ(refinement.header.sub, SUB_444);
    EXPECT_GT(refinement.at - first.at, REFINE_SETTLE);
    EXPECT_LT(refinement.at - first.at, REFINE_SETTLE + 0.1);

    const int captures = fake.screen->captures();
    expect_silence(2.0);
    EXPECT_GT(fake.screen->captures(), captures + 20);  // still capturing every period...
    EXPECT_EQ(ws.jpeg->encoder.calls(), 2u);             // ...but encoding nothing
}

// The factory is keyed by Codec: every codec of the table gets its own side
// of the picture loop, which goes on only while its codec is asked for.
TEST_F(StreamFrames, FactoryGivesEachCodecOfTheTableItsOwnLoop) {
    FrameSource source(conn, stop, flow, ws.screen, clock);
    for (const CodecName& row : CODECS) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(can_encode(row.codec));  // this build has libx264
        EXPECT_EQ(streamed_codec(row.codec), row.codec);
        const std::unique_ptr<PictureCodec> codec = make_picture_codec(row.codec, source, ws);
        EXPECT_EQ(codec->max_inflight(), row.codec == Codec::h264 ? MAX_VIDEO_INFLIGHT : MAX_INFLIGHT);
        for (const CodecName& asked : CODECS) {
            change([&](StreamSettings& s) { s.codec = asked.codec; });
            EXPECT_EQ(codec->wanted(source), asked.codec == row.codec) << "asked for " << asked.name;
        }
    }
}

TEST(StreamCodecs, AnnouncedFeaturesAreTheTablesCodecsThisAgentEncodes) {
    std::vector<std::string> expected;
    for (const CodecName& row : CODECS)
        if (row.announced && can_encode(row.codec)) expected.emplace_back(row.name);
    EXPECT_EQ(encodable_codec_features(), expected);
    EXPECT_EQ(encodable_codec_features(),
              (std::vector<std::string>{FEATURE_H264, FEATURE_LOSSLESS}));  // this build has libx264 and zstd
}

TEST_F(StreamFrames, SmallChangesGoOutAsRectanglesAndAreRefinedTogether) {
    const BgraPicture a = pattern(160, 120);
    fake.screen->push(a);
    start();
    next();
    const Received first_refinement = next();

    const Rect caret{5, 6, 15, 14}, clock{130, 100, 136, 104};
    const BgraPicture b = painted(a, caret);
    const BgraPicture c = painted(b, clock);
    fake.screen->push(b);
    fake.screen->push(c);

    expect_rect(next(), 5, 6, 160, 120, _jpeg(crop(rgb(b), caret), 75, SUB_444));
    expect_rect(next(), 130, 100, 160, 120, _jpeg(crop(rgb(c), clock), 75, SUB_444));

    // One refinement of the union, in the first iteration more than
    // REFINE_EVERY after the previous one.
    const Received refinement = next();
    const Rect both = unite(caret, clock);
    expect_rect(refinement, 5, 6, 160, 120, _jpeg(crop(rgb(c), both), 95, SUB_444));
    EXPECT_EQ(refinement.header.width, both.width());
    EXPECT_EQ(refinement.header.height, both.height());
    EXPECT_GT(refinement.at - first_refinement.at, REFINE_EVERY);
    EXPECT_LT(refinement.at - first_refinement.at, REFINE_EVERY + 0.1);
}

// A capturer that rewrites only the parts that changed (as X11 with damage
// does): only those are converted and compared, and the rectangles are the
// ones a whole capture gives, wherever the changes fall, one going back.
TEST_F(StreamFrames, ChangesCapturedAsPartsGoOutAsTheSameRectangles) {
    fake.screen->set_reports_parts(true);
    const BgraPicture a = pattern(160, 120);
    fake.screen->push(a);
    start();
    next();
    next();  // the refinement

    const Rect caret{5, 6, 15, 14}, clock{130, 100, 136, 104};
    const BgraPicture b = painted(a, caret);
    const BgraPicture c = painted(b, clock);
    const BgraPicture d = painted(a, clock);  // the caret gone again
    fake.screen->push(b);
    fake.screen->push(c);
    fake.screen->push(d);
    expect_rect(next(), 5, 6, 160, 120, _jpeg(crop(rgb(b), caret), 75, SUB_444));
    expect_rect(next(), 130, 100, 160, 120, _jpeg(crop(rgb(c), clock), 75, SUB_444));
    expect_rect(next(), 5, 6, 160, 120, _jpeg(crop(rgb(d), caret), 75, SUB_444));
    const Received refinement = next();
    expect_rect(refinement, 5, 6, 160, 120, _jpeg(crop(rgb(d), unite(caret, clock)), 95, SUB_444));
}

// Long after the last refinement, a small change is refined in the
// iteration that sends it; a big one only once the screen has been calm
// for REFINE_SETTLE.
TEST_F(StreamFrames, OnlyABigChangeHoldsItsRefinementBackUntilTheScreenSettles) {
    BgraPicture screen = pattern(160, 120);
    fake.screen->push(screen);
    start();
    next();
    next();

    const struct {
        Rect box;
        bool big;
    } changes[] = {{{10, 10, 20, 20}, false}, {{10, 10, 110, 90}, true}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.big ? "big change" : "small change");
        ASSERT_EQ(is_big_change(c.box, 160, 120), c.big);
        expect_silence(1.5);
        screen = painted(screen, c.box);
        fake.screen->push(screen);

        const Received sent = next();
        expect_rect(sent, c.box.left, c.box.top, 160, 120, _jpeg(crop(rgb(screen), c.box), 75, SUB_444));
        const Received refinement = next();
        expect_rect(refinement, c.box.left, c.box.top, 160, 120, _jpeg(crop(rgb(screen), c.box), 95, SUB_444));
        if (c.big) {
            EXPECT_GT(refinement.at - sent.at, REFINE_SETTLE);
            EXPECT_LT(refinement.at - sent.at, REFINE_SETTLE + 0.1);
        } else {
            EXPECT_EQ(refinement.at, sent.at);
        }
    }
}

TEST_F(StreamFrames, ScaleChangeSendsAWholePictureAtTheNewSize) {
    const BgraPicture screen = pattern(640, 360);
    fake.screen->push(screen);
    start();
    const Received first = next();
    EXPECT_EQ(first.type, MSG_FRAME);
    EXPECT_EQ(first.header.width, 640);
    EXPECT_EQ(first.header.height, 360);

    // The screen stays still: the capturer reports no change from now on.
    change([](StreamSettings& s) { s.scale = 0.5; });
    const RgbPicture full = rgb(screen);
    RgbPicture boxed, resized, sharpened;
    BoxScaler().scale(full, 320, 180, boxed);
    LanczosScaler().scale(full, 320, 180, resized);
    unsharp_mask(resized, sharpened);

    const Received second = next();
    EXPECT_EQ(second.type, MSG_FRAME);
    EXPECT_EQ(second.header.width, 320);
    EXPECT_EQ(second.header.height, 180);
    EXPECT_TRUE(second.jpeg == _jpeg(boxed, 75, SUB_444));

    // Downscaled, the refinement is resampled and sharpened from the full picture.
    expect_rect(next(), 0, 0, 320, 180, _jpeg(sharpened, 95, SUB_444));
}

TEST_F(StreamFrames, UnacknowledgedPicturesSlowTheStreamToOneIterationPerFlowWait) {
    const BgraPicture base = pattern(160, 120);
    for (int i = 0; i < 60; ++i) fake.screen->push(painted(base, {2 * i, 10, 2 * i + 4, 14}));
    start();

    std::vector<Received> sent{next(false)};
    for (Received& r : run_for(3.0, false)) sent.push_back(std::move(r));

    // Acknowledged, this screen would give a message each frame period.
    // Unacknowledged: two at once, then each iteration (a rectangle, maybe
    // with a refinement) waits the whole FLOW_WAIT for acknowledgements and
    // then sends anyway: no stall.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_LT(sent[1].at - sent[0].at, 0.1);
    int iterations = 1;
    for (std::size_t i = 2; i < sent.size(); ++i) {
        if (sent[i].at == sent[i - 1].at) continue;
        ++iterations;
        EXPECT_GE(sent[i].at - sent[i - 1].at, FLOW_WAIT - 1e-9) << "message " << i;
    }
    EXPECT_GE(iterations, 3);
    std::lock_guard lock(flow.mutex);
    EXPECT_EQ(flow.settings.inflight, static_cast<int>(sent.size()));
}

TEST_F(StreamFrames, DesktopSwitchKeepsThePreviousPicture) {
    const BgraPicture a = pattern(160, 120);
    fake.screen->push(a);
    start();
    EXPECT_EQ(next().type, MSG_FRAME);

    fake.desktops->set_input_desktop("Winlogon");
    const Rect prompt{40, 30, 120, 90};
    fake.screen->push(painted(a, prompt));
    expect_rect(next(), 40, 30, 160, 120, _jpeg(crop(rgb(painted(a, prompt)), prompt), 75, SUB_444));
}

// Rows further apart than their pixels need go out as packed ones would,
// and a capture that differs only between rows is no change.
TEST_F(StreamFrames, PaddedRowsStreamLikePackedOnesAndTheirPaddingIsNoChange) {
    const BgraPicture a = pattern(160, 120);
    fake.screen->push(padded(a, 36, 0x11));
    start();
    const Received first = next();
    EXPECT_EQ(first.type, MSG_FRAME);
    EXPECT_TRUE(first.jpeg == _jpeg(rgb(a), 75, SUB_444));
    expect_rect(next(), 0, 0, 160, 120, _jpeg(rgb(a), 95, SUB_444));

    fake.screen->push(padded(a, 36, 0x22));
    fake.screen->push(a);
    expect_silence(1.0);
    EXPECT_EQ(ws.jpeg->encoder.calls(), 2u);

    const Rect box{8, 8, 24, 20};
    fake.screen->push(padded(painted(a, box), 4, 0x33));
    expect_rect(next(), 8, 8, 160, 120, _jpeg(crop(rgb(painted(a, box)), box), 75, SUB_444));
}

// A capturer that pushes its frames from a thread of its own streams as a
// polled one does; when its stream breaks, a new one is opened.
TEST_F(StreamFrames, PushingCapturerStreamsAndIsReopenedWhenItsStreamBreaks) {
    fake.screen->set_pushing(true);
    const BgraPicture a = pattern(160, 120);
    fake.screen->push(a);
    start();
    const Received first = next();
    EXPECT_EQ(first.type, MSG_FRAME);
    EXPECT_TRUE(first.jpeg == _jpeg(rgb(a), 75, SUB_444));
    expect_rect(next(), 0, 0, 160, 120, _jpeg(rgb(a), 95, SUB_444));
    EXPECT_EQ(fake.screen->captures(), 0) << "nothing polled";

    const Rect box{10, 20, 30, 40};
    fake.screen->push(painted(a, box));
    expect_rect(next(), 10, 20, 160, 120, _jpeg(crop(rgb(painted(a, box)), box), 75, SUB_444));
    expect_rect(next(), 10, 20, 160, 120, _jpeg(crop(rgb(painted(a, box)), box), 95, SUB_444));

    const int streams = fake.screen->streams_started();
    fake.screen->break_streams();
    expect_silence(1.0);
    EXPECT_GT(fake.screen->streams_started(), streams);
    const Rect other{100, 60, 120, 70};
    fake.screen->push(painted(painted(a, box), other));
    expect_rect(next(), 100, 60, 160, 120, _jpeg(crop(rgb(painted(painted(a, box), other)), other), 75, SUB_444));
}

// Wraps the fake screen's capturer so a test can make captures fail, or
// hand over pictures with half their pixels missing.
class FlakyCapturer : public platform::ScreenCapturer {
public:
    struct Switch {
        std::atomic<bool> failing{false};
        std::atomic<bool> short_pictures{false};
        std::atomic<int> failures{0};
    };
    FlakyCapturer(std::unique_ptr<platform::ScreenCapturer> inner, Switch& sw) : inner_(std::move(inner)), sw_(sw) {}
    std::vector<platform::Monitor> monitors() override { return inner_->monitors(); }
    platform::CaptureResult capture(BgraPicture& out) override {
        if (sw_.short_pictures) {
            inner_->capture(out);
            out.pixels.resize(out.pixels.size() / 2);
            ++sw_.failures;
            return platform::CaptureResult::changed;
        }
        if (!sw_.failing) return inner_->capture(out);
        ++sw_.failures;
        return platform::CaptureResult::failed;
    }

private:
    std::unique_ptr<platform::ScreenCapturer> inner_;
    Switch& sw_;
};

TEST_F(StreamFrames, CaptureFailuresAreRetriedQuietlyAndKeepThePreviousPicture) {
    FlakyCapturer::Switch sw;
    auto real = platform::current().make_capturer;
    platform::current().make_capturer = [real, &sw] { return std::make_unique<FlakyCapturer>(real(), sw); };
    const BgraPicture a = pattern(160, 120);
    sw.failing = true;
    fake.screen->push(a);
    start();

    expect_silence(0.6);
    // A pause of CAPTURE_RETRY after each failure, no busy retry.
    EXPECT_GE(sw.failures.load(), 2);
    EXPECT_LE(sw.failures.load(), 1 + 0.6 / CAPTURE_RETRY);
    sw.failing = false;
    EXPECT_EQ(next().type, MSG_FRAME);

    sw.failing = true;
    const Rect box{20, 20, 30, 30};
    fake.screen->push(painted(a, box));
    expect_silence(0.5);
    sw.failing = false;
    const Received rect = next();
    expect_rect(rect, 20, 20, 160, 120, _jpeg(crop(rgb(painted(a, box)), box), 75, SUB_444));
    // The screen has long been calm: the whole area goes out sharp at once.
    const Received refinement = next();
    expect_rect(refinement, 0, 0, 160, 120, _jpeg(rgb(painted(a, box)), 95, SUB_444));
    EXPECT_EQ(refinement.at, rect.at);

    sw.short_pictures = true;  // a broken picture is a failed capture, not the end
    const Rect other{60, 40, 70, 50};
    fake.screen->push(painted(painted(a, box), other));
    expect_silence(0.3);
    sw.short_pictures = false;
    fake.screen->push(painted(painted(a, box), other));  // still on the screen
    expect_rect(next(), 60, 40, 160, 120, _jpeg(crop(rgb(painted(painted(a, box), other)), other), 75, SUB_444));
}

TEST_F(StreamFrames, WriteErrorSetsStopAndEndsTheThread) {
    const BgraPicture base = pattern(160, 120);
    for (int i = 0; i < 10; ++i) fake.screen->push(painted(base, {i, i, i + 50, i + 50}));
    pair.client = Socket();  // the viewer goes away

    auto ended = std::async(std::launch::async, [this] { stream(conn, stop, flow); });
    const bool in_time = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const bool stopped = stop.is_set();
    stop.set();  // lets a loop that missed the failure end before `ended` goes
    EXPECT_TRUE(in_time);
    EXPECT_TRUE(stopped);
}

TEST(StreamRules, BigChangeIsStrictlyMoreThanFivePercent) {
    const struct {
        int w, h;
        Rect box;
        bool big;
    } cases[] = {
        {100, 100, {0, 0, 50, 10}, false},       // 500 of 10000: exactly 5 %
        {100, 100, {0, 0, 501, 1}, true},        // one pixel more (shape does not matter)
        {1920, 1080, {0, 0, 960, 108}, false},   // 103680
        {1920, 1080, {0, 0, 103681, 1}, true},
        {1366, 768, {10, 10, 10 + 52454, 11}, false},  // 5 % is 52454.4
        {1366, 768, {10, 10, 10 + 52455, 11}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_big_change(c.box, c.w, c.h), c.big) << c.w << "x" << c.h << " area " << c.box.area();
    }
}

TEST(StreamRules, RefinementWaitsForCalmAndForItsInterval) {
    const struct {
        bool refined;
        double start, big_at, last_refine;
        bool due;
    } cases[] = {
        {false, 2.0, 1.5, 0.5, true},
        {true, 2.0, 1.5, 0.5, false},    // nothing awaits a refinement
        {false, 0.4, 0.0, -5.0, false},  // exactly 0.4 s after a big change
        {false, 0.5, 0.0, -5.0, true},
        {false, 1.0, 0.0, 0.0, false},   // exactly 1.0 s after the last refinement
        {false, 1.0, 0.0, -0.01, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refinement_due(c.refined, c.start, c.big_at, c.last_refine), c.due)
            << c.refined << " " << c.start << " " << c.big_at << " " << c.last_refine;
    }
}

}  // namespace
}  // namespace orvane::agent
