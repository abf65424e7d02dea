// Input injection and desktop following, checked against the recording fake
// platform. Desktop attachment is per thread, so every check that depends
// on it runs on a fresh thread.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "agent_test_support.h"
#include "orvane/agent/frame_source.h"
#include "orvane/agent/input.h"
#include "orvane/agent/session.h"
#include "orvane/errors.h"
#include "orvane/protocol.h"

namespace orvane::agent {
namespace {

using platform::MonitorRect;
using platform::fake::InputCall;
using namespace platform;  // flag constants

// Runs `fn` on a new thread, which starts unattached to any desktop.
void on_new_thread(const std::function<void()>& fn) { std::thread(fn).join(); }

InputCall cursor(int x, int y) { return {InputCall::cursor, x, y}; }
InputCall mouse(std::uint32_t flags, int data = 0) {
    return {InputCall::mouse, static_cast<int>(flags), 0, 0, data};
}
InputCall key(int vk, std::uint32_t flags) { return {InputCall::key, vk, 0, static_cast<int>(flags)}; }

class InputTest : public test::AgentTest {};

struct EventCase {
    const char* event;
    MonitorRect mon;
    std::vector<InputCall> expected;
};

constexpr MonitorRect HD{0, 0, 1920, 1080};
constexpr MonitorRect SHIFTED{100, 50, 1920, 1080};

TEST_F(InputTest, EventsInjectTheMappedCalls) {
    const std::vector<EventCase> cases = {
        {R"({"t":"move","x":0.5,"y":0.5})", HD, {cursor(960, 540)}},
        {R"({"t":"move","x":0.5,"y":0.5})", SHIFTED, {cursor(1060, 590)}},
        {R"({"t":"move","x":1,"y":1})", SHIFTED, {cursor(2020, 1130)}},
        {R"({"t":"move","x":0,"y":0})", SHIFTED, {cursor(100, 50)}},
        // truncation toward zero, not flooring
        {R"({"t":"move","x":-0.001,"y":0.9999})", HD, {cursor(-1, 1079)}},
        {R"({"t":"down","x":0.5,"y":0.5,"b":1})", HD, {cursor(960, 540), mouse(LEFTDOWN)}},
        {R"({"t":"down","x":0.5,"y":0.5,"b":2})", HD, {cursor(960, 540), mouse(MIDDLEDOWN)}},
        {R"({"t":"up","x":0.5,"y":0.5,"b":3})", HD, {cursor(960, 540), mouse(RIGHTUP)}},
        {R"({"t":"up","x":0.5,"y":0.5,"b":2})", HD, {cursor(960, 540), mouse(MIDDLEUP)}},
        {R"({"t":"down","x":0.5,"y":0.5,"b":4})", HD, {cursor(960, 540), mouse(LEFTDOWN)}},
        {R"({"t":"down","x":0.5,"y":0.5})", HD, {cursor(960, 540), mouse(LEFTDOWN)}},
        {R"({"t":"up","x":0.5,"y":0.5,"b":"3"})", HD, {cursor(960, 540), mouse(LEFTUP)}},
        {R"({"t":"wheel","d":-240.7})", HD, {mouse(WHEEL, -240)}},
        {R"({"t":"wheel","d":120})", HD, {mouse(WHEEL, 120)}},
        {R"({"t":"kdown","vk":421})", HD, {key(0xA5, EXTENDED)}},
        {R"({"t":"kdown","vk":65.9})", HD, {key(65, 0)}},
        {R"({"t":"kup","vk":65})", HD, {key(65, KEYUP)}},
        {R"({"t":"kup","vk":37})", HD, {key(37, KEYUP | EXTENDED)}},
        {R"({"t":"kdown","vk":-1})", HD, {key(0xFF, 0)}},
        {R"({"t":"teleport","x":0.5,"y":0.5})", HD, {}},
        {R"({"x":0.5,"y":0.5})", HD, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        fake.input->clear();
        handle_input(platform::current(), json::parse(c.event), c.mon);
        EXPECT_EQ(fake.input->calls(), c.expected);
    }
}

TEST_F(InputTest, MissingOrNonNumberFieldsThrowWithoutInjecting) {
    for (const char* event : {
             R"({"t":"move","y":0.5})",
             R"({"t":"move","x":"0.5","y":0.5})",
             R"({"t":"down","x":0.5})",
             R"({"t":"up","x":0.5,"y":null,"b":1})",
             R"({"t":"wheel"})",
             R"({"t":"wheel","d":true})",
             R"({"t":"kdown"})",
             R"({"t":"kup","vk":"A"})",
         }) {
        SCOPED_TRACE(event);
        fake.input->clear();
        EXPECT_THROW(handle_input(platform::current(), json::parse(event), HD), ValueError);
        EXPECT_TRUE(fake.input->calls().empty());
    }
}

TEST_F(InputTest, EveryEventAttachesTheThreadFirst) {
    on_new_thread([&] { handle_input(platform::current(), json{{"t", "teleport"}}, HD); });
    EXPECT_EQ(fake.desktops->open_handles(), 1);
    EXPECT_TRUE(fake.input->calls().empty());
}

// A session reports the size of the monitor it streams and maps pointer
// fractions onto that monitor, wherever it lies in the virtual screen.
TEST_F(InputTest, ASessionMapsThePointerOntoTheMonitorItStreams) {
    const MonitorRect right{1920, 200, 1280, 1024};
    fake.screen->set_monitors({{0, {0, 0, 1920, 1080}, false, "left"}, {1, right, true, "right"}});
    EXPECT_EQ(streamed_monitor(platform::current()), right);

    auto sockets = Socket::pair();
    Socket& viewer = sockets.first;
    auto conn = std::make_shared<Socket>(std::move(sockets.second));
    std::thread runner([&] { run_session(platform::current(), conn, json::object()); });
    const Message info = recv_msg(viewer);
    ASSERT_EQ(info.type, MSG_INFO);
    const json fields = parse_json(std::string(info.payload.begin(), info.payload.end()));
    EXPECT_EQ(fields.at("w"), 1280);
    EXPECT_EQ(fields.at("h"), 1024);

    const struct {
        double x, y;
        InputCall expected;
    } moves[] = {{0, 0, cursor(1920, 200)}, {0.5, 0.5, cursor(2560, 712)}, {1, 1, cursor(3200, 1224)}};
    for (const auto& m : moves) {
        SCOPED_TRACE(::testing::Message() << m.x << "," << m.y);
        fake.input->clear();
        send_json(viewer, MSG_INPUT, ev_move(m.x, m.y));
        ASSERT_TRUE(orvane::test::eventually([&] { return !fake.input->calls().empty(); }));
        EXPECT_EQ(fake.input->calls(), std::vector{m.expected});
    }
    viewer.close();
    runner.join();
}

TEST_F(InputTest, DpiAwarenessGoesToThePlatform) {
    make_dpi_aware(platform::current());
    EXPECT_EQ(fake.desktops->dpi_calls(), 1);
}

class ModifierTest : public test::AgentTest {};

TEST_F(ModifierTest, ReleaseAllReleasesHeldModifiersInOrder) {
    handle_input(platform::current(), json{{"t", "release_all"}}, HD);  // nothing is down yet
    EXPECT_TRUE(fake.input->calls().empty());

    fake.input->press(0xA3, true);  // right ctrl: extended
    fake.input->press(0x41, true);  // 'A' is not a modifier
    fake.input->press(0x10, true);  // shift
    handle_input(platform::current(), json{{"t", "release_all"}}, HD);
    EXPECT_EQ(fake.input->calls(), (std::vector{key(0x10, KEYUP), key(0xA3, KEYUP | EXTENDED)}));

    fake.input->clear();
    release_modifiers(platform::current());  // released keys stay up
    EXPECT_TRUE(fake.input->calls().empty());
}

// ---- sync_desktop -------------------------------------------------------------

struct Step {
    std::function<void(platform::fake::FakeDesktops&)> before;
    bool changed;
    int open_handles;
};

void run_steps(platform::fake::FakeDesktops& desktops, const std::vector<Step>& steps) {
    on_new_thread([&] {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            if (steps[i].before) steps[i].before(desktops);
            EXPECT_EQ(sync_desktop(platform::current()), steps[i].changed);
            EXPECT_EQ(desktops.open_handles(), steps[i].open_handles);
        }
    });
}

const auto switch_to = [](const char* name) {
    return [name](platform::fake::FakeDesktops& d) { d.set_input_desktop(name); };
};

class DesktopTest : public test::AgentTest {};

TEST_F(DesktopTest, FirstCallAttachesAndRepeatsCloseTheirHandle) {
    run_steps(*fake.desktops, {{{}, true, 1}, {{}, false, 1}, {{}, false, 1}});
}

TEST_F(DesktopTest, DesktopSwitchReplacesTheAttachment) {
    run_steps(*fake.desktops, {
                                  {{}, true, 1},
                                  {switch_to("Winlogon"), true, 1},
                                  {{}, false, 1},
                                  {switch_to("Default"), true, 1},
                              });
}

TEST_F(DesktopTest, OpenFailureKeepsTheThreadAndIsRetried) {
    run_steps(*fake.desktops, {
                                  {[](auto& d) { d.fail_open(true); }, false, 0},
                                  {[](auto& d) { d.fail_open(false); }, true, 1},
                                  {[](auto& d) { d.fail_open(true); }, false, 1},
                                  {[](auto& d) { d.fail_open(false); }, false, 1},
                              });
}

TEST_F(DesktopTest, AttachFailureKeepsTheOldDesktopAndIsRetried) {
    run_steps(*fake.desktops, {
                                  {{}, true, 1},
                                  {[](auto& d) { d.set_input_desktop("Winlogon"), d.fail_attach(true); }, false, 1},
                                  {{}, false, 1},
                                  {[](auto& d) { d.fail_attach(false); }, true, 1},
                                  {{}, false, 1},
                              });
}

TEST_F(DesktopTest, ForgettingTheNameForcesANewAttachment) {
    run_steps(*fake.desktops, {
                                  {{}, true, 1},
                                  {[](auto&) { forget_desktop(); }, true, 1},
                                  {{}, false, 1},
                              });
}

}  // namespace
}  // namespace orvane::agent
