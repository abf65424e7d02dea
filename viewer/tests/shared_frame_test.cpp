// The picture between a session's receive thread and the GUI thread: edits
// run while the GUI holds the picture, and every take shows exactly the
// picture as of the producer's last change.
#include "orvane/viewer/shared_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace orvane::viewer {
namespace {

using namespace std::chrono_literals;

Rgb32Picture filled(int w, int h, std::uint8_t value) {
    Rgb32Picture p;
    p.resize(w, h);
    std::fill(p.pixels.begin(), p.pixels.end(), value);
    return p;
}

// An update an agent chose the size of must not hold up the GUI thread:
// here the GUI holds the picture until the edit has begun.
TEST(SharedFrame, AnEditRunsWhileTheGuiHoldsThePicture) {
    SharedFrame frame;
    Rgb32Picture first = filled(8, 8, 1);
    frame.replace(first);

    std::promise<void> held, edit_began;
    std::future<void> began = edit_began.get_future();
    bool began_while_held = false;
    std::thread gui([&] {
        frame.take(true, [&](const Rgb32Picture&) {
            held.set_value();
            began_while_held = began.wait_for(10s) == std::future_status::ready;
        });
    });
    held.get_future().wait();
    bool told = false;
    frame.change([&](Rgb32Picture& p) {
        if (!std::exchange(told, true)) edit_began.set_value();
        p.pixels[0] = 2;
        return true;
    });
    gui.join();
    EXPECT_TRUE(began_while_held);
}

TEST(SharedFrame, EveryTakeShowsThePictureAsOfTheLastChange) {
    SharedFrame frame;
    Rgb32Picture expected;  // what the producer's changes add up to
    bool shown = false;
    const auto paint = [](std::size_t at, std::uint8_t value) {
        return [at, value](Rgb32Picture& p) {
            if (at >= p.pixels.size()) return false;
            p.pixels[at] = static_cast<std::uint8_t>(p.pixels[at] + value);  // not the same when run twice on one copy
            return true;
        };
    };
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        Rgb32Picture got;
        const auto take = frame.take(true, [&](const Rgb32Picture& p) { got = p; });
        ASSERT_EQ(take.copied, shown);
        if (shown) {
            EXPECT_EQ(got.pixels, expected.pixels);
        }
    };

    EXPECT_FALSE(frame.change(paint(0, 1))) << "nothing to paint on yet";
    check("before any picture");
    Rgb32Picture whole = filled(4, 4, 10);
    expected = whole;
    frame.replace(whole);
    shown = true;
    check("a whole picture");
    for (std::uint8_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(frame.change(paint(i * 4, i)));
        paint(i * 4, i)(expected);
        check("a change on it");
    }
    EXPECT_FALSE(frame.change(paint(1000, 1)));
    check("a change that changed nothing");
    Rgb32Picture other = filled(2, 2, 50);
    expected = other;
    frame.replace(other);
    check("another whole picture");
    ASSERT_TRUE(frame.change(paint(0, 5)));
    paint(0, 5)(expected);
    ASSERT_TRUE(frame.change(paint(1, 5)));
    paint(1, 5)(expected);
    check("two changes after it");
    frame.forget();
    shown = false;
    check("forgotten");
    ASSERT_TRUE(frame.change([](Rgb32Picture& p) {
        p.resize(3, 1);
        std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{7});
        return true;
    }));
    expected = filled(3, 1, 7);
    shown = true;
    check("a new picture after forgetting");
}

TEST(SharedFrame, ATakeCopiesOnlyChangesUnlessAskedAndMarkDirtyAsksAgain) {
    SharedFrame frame;
    Rgb32Picture first = filled(2, 2, 1);
    frame.replace(first);
    const auto nothing = [](const Rgb32Picture&) {};
    EXPECT_TRUE(frame.take(false, nothing).changed);
    EXPECT_FALSE(frame.take(false, nothing).copied);
    const auto again = frame.take(true, nothing);
    EXPECT_TRUE(again.copied && !again.changed);
    frame.mark_dirty();
    EXPECT_TRUE(frame.take(false, nothing).changed);
}

}  // namespace
}  // namespace orvane::viewer
