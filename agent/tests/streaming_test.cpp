// The JPEG stream end to end: scripted screens from the fake platform, the
// loop on its own thread, and a viewer on a real loopback socket that reads
// the messages, decodes their JPEG headers and compares their bytes with
// encodes of the expected pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/image.h"
#include "orvane/agent/jpeg.h"
#include "orvane/agent/jpeg_stream.h"
#include "orvane/agent/streaming.h"
#include "orvane/protocol.h"

namespace orvane::agent {
namespace {

using platform::BgraPicture;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    double at = 0;
};

class StreamFrames : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        viewer().set_recv_timeout(5);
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
        loop = std::thread([this] { stream_frames(conn, stop, flow, ws); });
    }

    void change(const std::function<void(StreamSettings&)>& edit) {
        std::lock_guard lock(flow.mutex);
        edit(flow.settings);
    }

    // The next picture message; acknowledged the way the session runner
    // handles the viewer's "ack" unless `ack` is false.
    Received next(bool ack = true) {
        Message msg = recv_msg(viewer());
        Received r;
        r.at = seconds();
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

    void expect_silence(double seconds) {
        viewer().set_recv_timeout(seconds);
        EXPECT_THROW(recv_msg(viewer()), TimeoutError);
        viewer().set_recv_timeout(5);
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
    Flow flow;
    StreamWorkspace ws;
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

    // The refinement: the same pixels, whole, at quality 95 and 4:4:4.
    const Received refinement = next();
    expect_rect(refinement, 0, 0, 160, 120, _jpeg(rgb(screen), 95, SUB_444));
    EXPECT_EQ(refinement.header.sub, SUB_444);
    EXPECT_GT(refinement.at - first.at, 0.3);
    EXPECT_LT(refinement.at - first.at, 2.0);

    const int captures = fake.screen->captures();
    expect_silence(0.6);
    EXPECT_GT(fake.screen->captures(), captures + 2);  // still capturing...
    EXPECT_EQ(ws.jpeg.encoder.calls(), 2u);                 // ...but encoding nothing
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

    // One refinement of the union, a second after the previous one.
    const Received refinement = next();
    const Rect both = unite(caret, clock);
    expect_rect(refinement, 5, 6, 160, 120, _jpeg(crop(rgb(c), both), 95, SUB_444));
    EXPECT_EQ(refinement.header.width, both.width());
    EXPECT_EQ(refinement.header.height, both.height());
    EXPECT_GT(refinement.at - first_refinement.at, 0.8);
}

TEST_F(StreamFrames, ScaleChangeSendsAWholePictureAtTheNewSize) {
    const BgraPicture screen = pattern(1920, 1080);
    fake.screen->push(screen);
    start();
    const Received first = next();
    EXPECT_EQ(first.type, MSG_FRAME);
    EXPECT_EQ(first.header.width, 1920);
    EXPECT_EQ(first.header.height, 1080);

    // The screen stays still: the capturer reports no change from now on.
    change([](StreamSettings& s) { s.scale = 0.5; });
    const RgbPicture full = rgb(screen);
    RgbPicture boxed, resized, sharpened;
    BoxScaler().scale(full, 960, 540, boxed);
    LanczosScaler().scale(full, 960, 540, resized);
    unsharp_mask(resized, sharpened);

    const Received second = next();
    EXPECT_EQ(second.type, MSG_FRAME);
    EXPECT_EQ(second.header.width, 960);
    EXPECT_EQ(second.header.height, 540);
    EXPECT_TRUE(second.jpeg == _jpeg(boxed, 75, SUB_444));

    // Downscaled, the refinement is resampled and sharpened from the full picture.
    expect_rect(next(), 0, 0, 960, 540, _jpeg(sharpened, 95, SUB_444));
}

TEST_F(StreamFrames, UnacknowledgedPicturesSlowTheStreamToAboutOneASecond) {
    const BgraPicture base = pattern(160, 120);
    for (int i = 0; i < 60; ++i) fake.screen->push(painted(base, {2 * i, 10, 2 * i + 4, 14}));
    start();

    const Received first = next(false);
    int received = 1;
    const double window = 1.6;
    try {
        for (;;) {
            const double left = window - (seconds() - first.at);
            if (left <= 0) break;
            viewer().set_recv_timeout(left);
            next(false);
            ++received;
        }
    } catch (const TimeoutError&) {
    }
    // Acknowledged, this screen would give about 30 messages. Unacknowledged:
    // two, then at most a rectangle and a refinement per second of waiting.
    EXPECT_GE(received, 3);  // the wait gives up after a second: no stall
    EXPECT_LE(received, 2 + 2 * 2);
    std::lock_guard lock(flow.mutex);
    EXPECT_GE(flow.settings.inflight, received);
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
    platform::MonitorRect primary_monitor() override { return inner_->primary_monitor(); }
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
    EXPECT_GE(sw.failures.load(), 1);
    EXPECT_LE(sw.failures.load(), 6);  // a pause after each failure, no busy retry
    sw.failing = false;
    EXPECT_EQ(next().type, MSG_FRAME);

    sw.failing = true;
    const Rect box{20, 20, 30, 30};
    fake.screen->push(painted(a, box));
    expect_silence(0.3);
    sw.failing = false;
    expect_rect(next(), 20, 20, 160, 120, _jpeg(crop(rgb(painted(a, box)), box), 75, SUB_444));
    // The screen has long been calm: the whole area goes out sharp at once.
    expect_rect(next(), 0, 0, 160, 120, _jpeg(rgb(painted(a, box)), 95, SUB_444));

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
