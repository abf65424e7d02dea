// The monitor choice's logic: items, stepping, and the gaps of "All".
#include <gtest/gtest.h>

#include "orvane/viewer/monitor_menu.h"

namespace orvane::viewer {
namespace {

TEST(MonitorMenu, ItemsStepRoundAndOneMonitorHasNoAll) {
    const auto items = monitor_items({{0, -1280, 0, 1280, 1024, false, ""}, {1, 0, 0, 1920, 1080, true, "eDP-1"}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "1");
    EXPECT_EQ(items[1].label, "2 eDP-1 (primary)");
    EXPECT_EQ(items[2].label, "All");
    EXPECT_EQ(item_of(items, {true, 0}), 2);
    EXPECT_EQ(item_of(items, {false, 4}), std::nullopt);
    EXPECT_EQ(step_item(2, 1, 3), 0);
    EXPECT_EQ(step_item(0, -1, 3), 2);
    EXPECT_EQ(monitor_items({{0, 0, 0, 10, 10, true, ""}}).size(), 1u);
}

TEST(MonitorMenu, GapsAreWhatNoMonitorCoversScaledToThePicture) {
    // A short monitor left of and above the primary's top: gaps below it
    // and nothing else.
    const std::vector<MonitorEntry> monitors = {{0, -1000, -200, 1000, 600, false, ""},
                                                {1, 0, 0, 2000, 1000, true, ""}};
    const MonitorShown all{{true, 0}, -1000, -200, 3000, 1200, ""};
    EXPECT_EQ(monitor_gaps(monitors, all, 3000, 1200),
              (std::vector<GapRect>{{1000, 0, 2000, 200}, {0, 600, 1000, 600}}));
    EXPECT_EQ(monitor_gaps(monitors, all, 1500, 600),
              (std::vector<GapRect>{{500, 0, 1000, 100}, {0, 300, 500, 300}}));
    MonitorShown one = all;
    one.choice = {false, 1};
    EXPECT_TRUE(monitor_gaps(monitors, one, 3000, 1200).empty());
}

}  // namespace
}  // namespace orvane::viewer
