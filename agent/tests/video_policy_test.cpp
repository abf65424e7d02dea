// The H.264 path's settle ladder on its own: which captures become video
// pictures, which become rectangles, and when a still screen costs nothing.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/agent/video_policy.h"

namespace orvane::agent {
namespace {

constexpr double PERIOD = 1.0 / 30;

// The periods (after a change at 0) at which still captures, one a period
// for `periods` periods, become pictures.
std::vector<int> settle_pictures(SettleLadder& ladder, int periods) {
    std::vector<int> at;
    for (int i = 1; i <= periods; ++i)
        if (ladder.unchanged(i * PERIOD, PERIOD) == VideoStep::picture) at.push_back(i);
    return at;
}

TEST(SettleLadder, PicturesAfterABigChangeComeAtAFallingRateThenStop) {
    SettleLadder ladder;
    EXPECT_EQ(ladder.changed(0, PERIOD, false), VideoStep::picture);
    EXPECT_EQ(settle_pictures(ladder, 300), (std::vector<int>{1, 2, 4, 8, 16, 32}));
    EXPECT_FALSE(ladder.unfolded());
}

TEST(SettleLadder, ASmallChangeIsRectanglesFoldedInOnceTheScreenIsStill) {
    SettleLadder ladder;
    EXPECT_EQ(ladder.changed(0, PERIOD, true), VideoStep::rects);
    EXPECT_TRUE(ladder.unfolded());
    // Nothing before FOLD_DELAY (0.4 s = 12 periods), then the ladder's rest.
    EXPECT_EQ(settle_pictures(ladder, 300), (std::vector<int>{16, 32}));
    EXPECT_FALSE(ladder.unfolded());
}

TEST(SettleLadder, LosslessRectanglesAreNeverFoldedIntoTheVideo) {
    // Typed text sent exactly stays exact: no settle picture follows it.
    SettleLadder typing;
    EXPECT_EQ(typing.changed(0, PERIOD, true), VideoStep::rects);
    typing.rects_were_exact();
    EXPECT_TRUE(settle_pictures(typing, 300).empty());
    // Keys typed while an earlier picture settles leave its ladder as it was.
    SettleLadder busy;
    busy.changed(0, PERIOD, false);
    std::vector<int> at;
    for (int i = 1; i <= 300; ++i) {
        if (i % 3 == 0) {
            ASSERT_EQ(busy.changed(i * PERIOD, PERIOD, true), VideoStep::rects);
            busy.rects_were_exact();
            continue;
        }
        if (busy.unchanged(i * PERIOD, PERIOD) == VideoStep::picture) at.push_back(i);
    }
    EXPECT_EQ(at, (std::vector<int>{1, 2, 4, 8, 16, 32}));
    // JPEG rectangles before exact ones are still folded in.
    SettleLadder mixed;
    mixed.changed(0, PERIOD, true);
    mixed.changed(PERIOD, PERIOD, true);
    mixed.rects_were_exact();
    EXPECT_EQ(settle_pictures(mixed, 300), (std::vector<int>{16, 32}));
}

TEST(SettleLadder, EachChangeStartsTheLadderAgain) {
    SettleLadder ladder;
    // Typing: a small change every 6 periods (5 a second) costs no picture.
    for (int key = 0; key < 50; ++key) {
        const double at = key * 6 * PERIOD;
        ASSERT_EQ(ladder.changed(at, PERIOD, true), VideoStep::rects);
        for (int i = 1; i < 6; ++i) ASSERT_EQ(ladder.unchanged(at + i * PERIOD, PERIOD), VideoStep::skip);
    }
    // A big change in the middle of a ladder starts a full one of its own.
    SettleLadder big;
    big.changed(0, PERIOD, false);
    settle_pictures(big, 5);
    EXPECT_EQ(big.changed(10 * PERIOD, PERIOD, false), VideoStep::picture);
    std::vector<int> after;
    for (int i = 11; i <= 100; ++i)
        if (big.unchanged(i * PERIOD, PERIOD) == VideoStep::picture) after.push_back(i - 10);
    EXPECT_EQ(after, (std::vector<int>{1, 2, 4, 8, 16, 32}));
}

TEST(SettleLadder, TheFoldWaitsForStillnessAtEveryFrameRate) {
    const struct {
        int fps;
        std::vector<int> periods;  // of the settle pictures after a small change
    } cases[] = {
        {30, {16, 32}},
        {20, {8, 16, 32}},  // 8 periods are exactly FOLD_DELAY
        {5, {2, 4, 8, 16, 32}},
        {1, {1, 2, 4, 8, 16, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("fps " + std::to_string(c.fps));
        const double period = 1.0 / c.fps;
        SettleLadder ladder;
        ladder.changed(0, period, true);
        std::vector<int> at;
        for (int i = 1; i <= 40; ++i)
            if (ladder.unchanged(i * period, period) == VideoStep::picture) at.push_back(i);
        EXPECT_EQ(at, c.periods);
    }
}

TEST(SettleLadder, WakingALittleEarlyStillSendsTheDuePicture) {
    SettleLadder ladder;
    ladder.changed(0, PERIOD, false);
    EXPECT_EQ(ladder.unchanged(0.4 * PERIOD, PERIOD), VideoStep::skip);
    EXPECT_EQ(ladder.unchanged(0.6 * PERIOD, PERIOD), VideoStep::picture);  // the first, due at 1 period
}

TEST(SettleLadder, RectanglesOnlyForAtMostAOneTwentiethShare) {
    EXPECT_TRUE(fits_rectangles({0, 0, 96, 40}, 320, 240));   // 3840 = 1/20
    EXPECT_FALSE(fits_rectangles({0, 0, 97, 40}, 320, 240));
    EXPECT_TRUE(fits_rectangles({100, 50, 101, 51}, 320, 240));
}

}  // namespace
}  // namespace orvane::agent
