// The monitors extension in the agent: which rectangle a choice shows, how
// it follows a list that changes, and a whole session on the fake platform
// (its pictures are scripted, so the chosen area is read from the fake).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "agent_test_support.h"
#include "orvane/agent/frame_source.h"
#include "orvane/agent/monitor_view.h"
#include "orvane/agent/session.h"
#include "orvane/monitors.h"
#include "orvane/net.h"
#include "orvane/protocol.h"

namespace orvane::agent {
namespace {

using platform::Monitor;
using platform::MonitorRect;
using platform::fake::InputCall;

// Left of and above the primary: the virtual screen starts at negative x, y.
const Monitor MON_LEFT{0, {-1920, -300, 1920, 1080}, false, "DP-1"};
const Monitor MON_MAIN{1, {0, 0, 2560, 1440}, true, "HDMI-1"};
const Monitor MON_RIGHT{2, {2560, 0, 1920, 1080}, false, "DP-2"};

TEST(MonitorView, EntriesKeepTheOrderThePrimaryAndTheNames) {
    const auto entries = monitor_entries({MON_LEFT, MON_MAIN, MON_RIGHT});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (MonitorEntry{0, -1920, -300, 1920, 1080, false, "DP-1"}));
    EXPECT_EQ(entries[1], (MonitorEntry{1, 0, 0, 2560, 1440, true, "HDMI-1"}));
    EXPECT_EQ(entries[2], (MonitorEntry{2, 2560, 0, 1920, 1080, false, "DP-2"}));
    // And they survive the wire.
    EXPECT_EQ(parse_monitors(parse_json(to_json(monitors_json(entries)))), entries);
}

TEST(MonitorView, AChoiceShowsItsMonitorOrTheBoundingBox) {
    const std::vector<Monitor> list = {MON_LEFT, MON_MAIN, MON_RIGHT};
    const struct {
        MonitorChoice choice;
        MonitorRect rect;
        int index;
        bool notice;
    } cases[] = {
        {{false, 0}, MON_LEFT.rect, 0, false},
        {{false, 2}, MON_RIGHT.rect, 2, false},
        {{true, 0}, {-1920, -300, 1920 + 2560 + 1920, 1440 + 300}, 0, false},
        {{false, 3}, MON_MAIN.rect, 1, true},  // not there: the primary, with a notice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.choice.all << " " << c.choice.index);
        const auto area = choose_area(list, c.choice);
        ASSERT_TRUE(area);
        EXPECT_EQ(area->rect, c.rect);
        EXPECT_EQ(area->choice.all, c.choice.all);
        if (!c.choice.all) {
            EXPECT_EQ(area->choice.index, c.index);
        }
        EXPECT_EQ(!area->notice.empty(), c.notice);
    }
    EXPECT_FALSE(choose_area({}, {false, 0}));
}

TEST(MonitorView, FollowingFindsTheSameMonitorOrFallsBackToThePrimary) {
    const auto right = *choose_area({MON_LEFT, MON_MAIN, MON_RIGHT}, {false, 2});
    // MON_LEFT unplugged: DP-2 moves up to index 1 and is still shown.
    const std::vector<Monitor> without_left = {{0, MON_MAIN.rect, true, "HDMI-1"}, {1, MON_RIGHT.rect, false, "DP-2"}};
    const auto moved = follow_area(without_left, right);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->choice, (MonitorChoice{false, 1}));
    EXPECT_EQ(moved->rect, MON_RIGHT.rect);
    EXPECT_TRUE(moved->notice.empty());

    // DP-2 unplugged while shown: the primary, and a notice that names it.
    const std::vector<Monitor> only_main = {{0, MON_MAIN.rect, true, "HDMI-1"}};
    const auto fallback = follow_area(only_main, *moved);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->rect, MON_MAIN.rect);
    EXPECT_EQ(fallback->choice, (MonitorChoice{false, 0}));
    EXPECT_NE(fallback->notice.find("DP-2"), std::string::npos) << fallback->notice;

    // "All" is the new bounding box; a new resolution moves the rectangle.
    const auto all = *choose_area({MON_LEFT, MON_MAIN}, {true, 0});
    EXPECT_EQ(follow_area(only_main, all)->rect, MON_MAIN.rect);
    const auto bigger = follow_area({{0, {0, 0, 3840, 2160}, true, "HDMI-1"}}, *fallback);
    EXPECT_EQ(bigger->rect, (MonitorRect{0, 0, 3840, 2160}));
    EXPECT_TRUE(bigger->notice.empty());
}

// ---- a whole session on the fake platform -----------------------------------

class MonitorSession : public test::AgentTest {
protected:
    void start() {
        auto sockets = Socket::pair();
        viewer = std::make_unique<Socket>(std::move(sockets.first));
        viewer->set_recv_timeout(5);
        auto conn = std::make_shared<Socket>(std::move(sockets.second));
        runner = std::thread([conn] { run_session(platform::current(), conn, json::object()); });
        const Message m = recv_msg(*viewer);
        EXPECT_EQ(m.type, MSG_INFO);
        info = parse_json(m.payload.data(), m.payload.size());
    }
    void TearDown() override {
        if (viewer) viewer->close();
        if (runner.joinable()) runner.join();
        AgentTest::TearDown();
    }
    void settings(const json& extra) {
        json event = ev_settings(75, 1.0, 30, true, "jpeg");
        for (const auto& [k, v] : extra.items()) event[k] = v;
        send_json(*viewer, MSG_INPUT, event);
    }
    // The next message of `type`, acknowledging pictures on the way;
    // `seen` collects the types of everything read.
    json next(std::uint8_t type, std::vector<std::uint8_t>* seen = nullptr) {
        for (;;) {
            const Message m = recv_msg(*viewer);
            if (seen) seen->push_back(m.type);
            if (m.type == MSG_FRAME || m.type == MSG_RECT || m.type == MSG_VIDEO)
                send_json(*viewer, MSG_INPUT, ev_simple(InputKind::ack));
            if (m.type == type)
                return m.type == MSG_FRAME ? json(m.payload.size()) : parse_json(m.payload.data(), m.payload.size());
        }
    }
    InputCall moved_to(double x, double y) {
        fake.input->clear();
        send_json(*viewer, MSG_INPUT, ev_move(x, y));
        EXPECT_TRUE(orvane::test::eventually([&] { return !fake.input->calls().empty(); }));
        const auto calls = fake.input->calls();
        return calls.empty() ? InputCall{} : calls.back();
    }

    std::unique_ptr<Socket> viewer;
    std::thread runner;
    json info;
};

InputCall cursor_at(int x, int y) { return {InputCall::cursor, x, y}; }

TEST_F(MonitorSession, TheInfoListsTheMonitorsAndOldSettingsKeepThePrimary) {
    fake.screen->set_monitors({MON_LEFT, MON_MAIN});
    start();
    EXPECT_NE(std::find(info["features"].begin(), info["features"].end(), FEATURE_MONITORS), info["features"].end());
    EXPECT_EQ(parse_monitors(info.at("monitors")), monitor_entries({MON_LEFT, MON_MAIN}));
    EXPECT_EQ(info.at("w"), 2560);

    settings(json::object());  // today's form: no "monitor"
    fake.screen->push(platform::fake::solid_picture(2560, 1440, 1, 2, 3));
    std::vector<std::uint8_t> seen;
    next(MSG_FRAME, &seen);
    EXPECT_EQ(moved_to(0.5, 0.5), cursor_at(1280, 720));
    EXPECT_EQ(fake.screen->shown_area(), std::nullopt);
    EXPECT_EQ(seen, std::vector<std::uint8_t>{MSG_FRAME});  // nothing of the extension
}

// A backend that shows only the primary announces nothing, and a viewer
// that asks all the same keeps the primary, its input included.
TEST_F(MonitorSession, ACapturerWithoutAreasKeepsThePrimaryWhateverIsAsked) {
    fake.screen->set_monitors({MON_LEFT, MON_MAIN});
    fake.screen->set_areas_supported(false);
    start();
    EXPECT_EQ(std::find(info["features"].begin(), info["features"].end(), FEATURE_MONITORS), info["features"].end());
    EXPECT_FALSE(info.contains("monitors"));
    settings({{"monitor", 0}});
    fake.screen->push(platform::fake::solid_picture(2560, 1440, 1, 2, 3));
    std::vector<std::uint8_t> seen;
    next(MSG_FRAME, &seen);
    EXPECT_EQ(moved_to(0.5, 0.5), cursor_at(1280, 720));
    EXPECT_EQ(seen, std::vector<std::uint8_t>{MSG_FRAME});
}

TEST_F(MonitorSession, AChoiceRestartsThePictureAndMovesTheInput) {
    fake.screen->set_monitors({MON_LEFT, MON_MAIN});
    start();
    settings(json::object());
    fake.screen->push(platform::fake::solid_picture(1920, 1080, 1, 2, 3));
    next(MSG_FRAME);

    settings({{"monitor", 0}});
    EXPECT_EQ(parse_monitors(next(MSG_MONITORS).at("monitors")), monitor_entries({MON_LEFT, MON_MAIN}));
    const auto shown = parse_monitor_shown(next(MSG_MONITOR_SHOWN));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->choice, (MonitorChoice{false, 0}));
    EXPECT_EQ((MonitorRect{shown->x, shown->y, shown->w, shown->h}), MON_LEFT.rect);
    EXPECT_TRUE(shown->notice.empty());
    EXPECT_EQ(fake.screen->shown_area(), MON_LEFT.rect);
    // Same size as before, yet a whole picture, not a rectangle of changes.
    fake.screen->push(platform::fake::solid_picture(1920, 1080, 9, 9, 9));
    std::vector<std::uint8_t> seen;
    next(MSG_FRAME, &seen);
    EXPECT_EQ(seen, std::vector<std::uint8_t>{MSG_FRAME});
    EXPECT_EQ(moved_to(0, 0), cursor_at(-1920, -300));
    EXPECT_EQ(moved_to(0.5, 0.5), cursor_at(-960, 240));

    settings({{"monitor", "all"}});
    const auto all = parse_monitor_shown(next(MSG_MONITOR_SHOWN));
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->choice.all);
    EXPECT_EQ(fake.screen->shown_area(), (MonitorRect{-1920, -300, 4480, 1740}));
    EXPECT_EQ(moved_to(0, 0), cursor_at(-1920, -300));
    EXPECT_EQ(moved_to(0.5, 1), cursor_at(320, 1440));
}

// A choice that arrives after the first picture, on a screen that stays
// still, still gets a picture of what it chose: nothing new is drawn that
// would make the capturer report a change.
TEST_F(MonitorSession, AChoiceOnAStillScreenStillGetsItsPicture) {
    fake.screen->set_monitors({MON_LEFT, MON_MAIN});
    start();
    settings(json::object());
    fake.screen->push(platform::fake::solid_picture(1920, 1080, 1, 2, 3));
    next(MSG_FRAME);

    settings({{"monitor", 1}});  // the primary, already shown
    next(MSG_MONITOR_SHOWN);
    next(MSG_FRAME);
}

TEST_F(MonitorSession, AMonitorThatGoesWhileShownFallsBackToThePrimaryWithANotice) {
    fake.screen->set_monitors({MON_LEFT, MON_MAIN});
    start();
    settings({{"monitor", 0}});
    next(MSG_MONITORS);
    next(MSG_MONITOR_SHOWN);

    fake.screen->set_monitors({{0, MON_MAIN.rect, true, "HDMI-1"}});
    EXPECT_EQ(parse_monitors(next(MSG_MONITORS).at("monitors")).size(), 1u);
    const auto shown = parse_monitor_shown(next(MSG_MONITOR_SHOWN));
    ASSERT_TRUE(shown);
    EXPECT_EQ((MonitorRect{shown->x, shown->y, shown->w, shown->h}), MON_MAIN.rect);
    EXPECT_EQ(shown->choice, (MonitorChoice{false, 0}));
    EXPECT_NE(shown->notice.find("DP-1"), std::string::npos) << shown->notice;
    EXPECT_EQ(fake.screen->shown_area(), MON_MAIN.rect);
    EXPECT_EQ(moved_to(0.5, 0.5), cursor_at(1280, 720));
}

}  // namespace
}  // namespace orvane::agent
