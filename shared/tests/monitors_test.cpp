// Reading the monitors extension's wire forms: what a peer may send is
// bounded, and an old viewer's settings choose nothing.
#include <gtest/gtest.h>

#include <string>

#include "orvane/monitors.h"

namespace orvane {
namespace {

TEST(MonitorWire, ChoicesReadOnlyIndexesAndAll) {
    const struct {
        const char* settings;
        std::optional<MonitorChoice> expected;
    } cases[] = {
        {R"({"t":"settings","quality":75})", std::nullopt},  // today's form
        {R"({"monitor":0})", MonitorChoice{false, 0}},
        {R"({"monitor":2})", MonitorChoice{false, 2}},
        {R"({"monitor":"all"})", MonitorChoice{true, 0}},
        {R"({"monitor":-1})", std::nullopt},
        {R"({"monitor":32})", std::nullopt},
        {R"({"monitor":1.5})", std::nullopt},
        {R"({"monitor":18446744073709551615})", std::nullopt},
        {R"({"monitor":"ALL"})", std::nullopt},
        {R"({"monitor":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(parse_monitor_choice(parse_json(std::string(c.settings))), c.expected);
    }
    EXPECT_EQ(parse_monitor_choice(parse_json(std::string(R"({"monitor":)") +
                                              to_json(monitor_choice_json({true, 0})) + "}")),
              (MonitorChoice{true, 0}));
}

TEST(MonitorWire, ListsSkipBadEntriesAndStayBounded) {
    std::string text = R"([{"i":0,"x":-1920,"y":-300,"w":1920,"h":1080,"primary":true,"name":")" +
                       std::string(200, 'n') + R"("},)"
                       R"({"i":1,"x":0,"y":0,"w":0,"h":1080},)"             // no width
                       R"({"i":1,"x":2000000,"y":0,"w":10,"h":10},)"      // too far out
                       R"({"i":1,"x":0,"y":0,"w":70000,"h":10},)"         // too wide
                       R"({"i":"1","x":0,"y":0,"w":10,"h":10},)"          // index not a number
                       R"(7,{"i":1,"x":1920,"y":0,"w":1280,"h":1024,"primary":"yes"}])";
    const auto monitors = parse_monitors(parse_json(text));
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].x, -1920);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].name.size(), MAX_MONITOR_NAME);
    EXPECT_EQ(monitors[1], (MonitorEntry{1, 1920, 0, 1280, 1024, false, ""}));

    json many = json::array();
    for (int i = 0; i < 100; ++i) many.push_back(json{{"i", 0}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}});
    EXPECT_EQ(parse_monitors(many).size(), MAX_MONITORS);
    EXPECT_TRUE(parse_monitors(json::object()).empty());
}

TEST(MonitorWire, TheShownAreaNeedsAChoiceAndARectangle) {
    const MonitorShown sent{{false, 1}, -1920, 0, 1920, 1080, "monitor 2 (DP-1) was disconnected"};
    const auto read = parse_monitor_shown(parse_json(to_json(monitor_shown_json(sent))));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->choice, sent.choice);
    EXPECT_EQ(read->x, -1920);
    EXPECT_EQ(read->notice, sent.notice);
    EXPECT_FALSE(parse_monitor_shown(parse_json(std::string(R"({"x":0,"y":0,"w":1,"h":1})"))));
    EXPECT_FALSE(parse_monitor_shown(parse_json(std::string(R"({"monitor":0,"x":0,"y":0,"w":1})"))));
    EXPECT_FALSE(parse_monitor_shown(json::array()));
}

TEST(MonitorWire, TheBoundingBoxHoldsMonitorsAtNegativePositions) {
    EXPECT_EQ(bounding_box({{0, -1920, -300, 1920, 1080, false, ""}, {1, 0, 0, 2560, 1440, true, ""}}),
              (MonitorBox{-1920, -300, 4480, 1740}));
    EXPECT_EQ(bounding_box({}), MonitorBox{});
}

}  // namespace
}  // namespace orvane
