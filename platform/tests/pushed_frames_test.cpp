// Capturers that push frames, consumed the polled way: a stream of the
// test's own that it drives by hand, and the fake backend's pushing
// capturer with its own thread.
#include <gtest/gtest.h>

#include <memory>

#include "fake_platform.h"
#include "orvane/platform/pushed_frames.h"

namespace orvane::platform {
namespace {

using fake::solid_picture;

// Hands the sink to the test, which then pushes on its own thread.
class HandStream : public ScreenCapturer {
public:
    explicit HandStream(std::shared_ptr<FrameSink>& sink) : sink_(sink) {}
    std::vector<Monitor> monitors() override { return {{0, {10, 20, 30, 40}, true, "hand"}}; }
    CaptureResult capture(BgraPicture&) override { return CaptureResult::failed; }
    bool start(std::shared_ptr<FrameSink> sink) override {
        sink_ = std::move(sink);
        return true;
    }

private:
    std::shared_ptr<FrameSink>& sink_;
};

TEST(PushedFrames, APolledCapturerIsUsedAsItIs) {
    fake::FakePlatform fake;
    fake.install();
    auto capturer = current().make_capturer();
    ScreenCapturer* const raw = capturer.get();
    EXPECT_EQ(polled(std::move(capturer)).get(), raw);
    EXPECT_EQ(polled(nullptr), nullptr);
}

TEST(PushedFrames, CaptureTakesTheNewestPushedPictureOnce) {
    std::shared_ptr<FrameSink> sink;
    auto capturer = polled(std::make_unique<HandStream>(sink));
    ASSERT_NE(sink, nullptr) << "started by polled()";
    EXPECT_EQ(capturer->primary_monitor(), (MonitorRect{10, 20, 30, 40}));

    BgraPicture out = solid_picture(1, 1, 9, 9, 9);
    EXPECT_EQ(capturer->capture(out), CaptureResult::unchanged);
    EXPECT_EQ(out.width, 1) << "untouched";
    EXPECT_FALSE(capturer->wait_for_change(0.001));

    sink->frame(solid_picture(4, 2, 1, 2, 3));
    BgraPicture padded = solid_picture(3, 2, 7, 8, 9);
    padded.stride = 16;
    padded.pixels.resize(28);
    sink->frame(padded);  // before anyone took the first: only the newest counts
    EXPECT_TRUE(capturer->wait_for_change(0));
    ASSERT_EQ(capturer->capture(out), CaptureResult::changed);
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.stride, 16u);
    EXPECT_TRUE(same_pixels(out, padded));
    EXPECT_EQ(capturer->capture(out), CaptureResult::unchanged);

    sink->frame(solid_picture(2, 2, 5, 5, 5));
    sink->broken();
    ASSERT_EQ(capturer->capture(out), CaptureResult::changed) << "a picture pushed before the break still counts";
    EXPECT_TRUE(same_pixels(out, solid_picture(2, 2, 5, 5, 5)));
    EXPECT_TRUE(capturer->wait_for_change(0));
    EXPECT_EQ(capturer->capture(out), CaptureResult::failed);
}

class FakePushing : public ::testing::Test {
protected:
    void SetUp() override {
        fake.screen->set_pushing(true);
        fake.install();
    }
    fake::FakePlatform fake;
};

TEST_F(FakePushing, PicturesArriveFromTheCapturersThread) {
    auto capturer = polled(current().make_capturer());
    EXPECT_EQ(fake.screen->streams_started(), 1);
    BgraPicture out;
    EXPECT_EQ(capturer->capture(out), CaptureResult::unchanged);
    for (std::uint8_t shade : {10, 20, 30}) {
        fake.screen->push(solid_picture(8, 6, shade, shade, shade));
        ASSERT_TRUE(capturer->wait_for_change(10));
        ASSERT_EQ(capturer->capture(out), CaptureResult::changed);
        EXPECT_TRUE(same_pixels(out, solid_picture(8, 6, shade, shade, shade)));
    }
    EXPECT_EQ(fake.screen->captures(), 0) << "nothing was polled from the screen";
}

TEST_F(FakePushing, ABrokenStreamFailsAndANewCapturerStreamsAgain) {
    auto capturer = polled(current().make_capturer());
    fake.screen->break_streams();
    ASSERT_TRUE(capturer->wait_for_change(10));
    BgraPicture out;
    EXPECT_EQ(capturer->capture(out), CaptureResult::failed);

    capturer = polled(current().make_capturer());
    EXPECT_EQ(fake.screen->streams_started(), 2);
    fake.screen->push(solid_picture(2, 2, 1, 1, 1));
    ASSERT_TRUE(capturer->wait_for_change(10));
    EXPECT_EQ(capturer->capture(out), CaptureResult::changed);
}

TEST_F(FakePushing, DestroyingTheCapturerEndsItsThreadAtOnce) {
    // Its thread waits for pictures that never come; the destructor must
    // not wait with it.
    for (int i = 0; i < 20; ++i) polled(current().make_capturer()).reset();
    EXPECT_EQ(fake.screen->streams_started(), 20);
}

TEST(FakeMonitors, TheCapturerListsTheScriptedMonitors) {
    fake::FakePlatform fake;
    const std::vector<Monitor> monitors = {{0, {0, 0, 1920, 1080}, false, "left"},
                                           {1, {1920, 0, 1280, 1024}, true, "right"}};
    fake.screen->set_monitors(monitors);
    fake.install();
    auto capturer = current().make_capturer();
    EXPECT_EQ(capturer->monitors(), monitors);
    EXPECT_EQ(capturer->primary_monitor(), (MonitorRect{1920, 0, 1280, 1024}));

    fake.screen->set_monitor({5, 6, 70, 80});
    EXPECT_EQ(capturer->monitors(), (std::vector<Monitor>{{0, {5, 6, 70, 80}, true, "fake-0"}}));
}

}  // namespace
}  // namespace orvane::platform
