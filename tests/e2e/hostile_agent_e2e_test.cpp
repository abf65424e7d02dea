// The real viewer with two sessions open: one to the real agent, one to an
// agent of the test's own that attacks it with lossless updates. The
// attacker's updates are refused or kept within bounds, and the other
// session's window keeps showing its desktop; the viewer's window pixels
// and its resident memory (/proc) are the truth.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "agent_process.h"
#include "e2e_util.h"
#include "hostile_agent.h"
#include "orvane/lossless.h"
#include "password_agent.h"
#include "test_support.h"
#include "viewer_process.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

const char* MAIN_TITLE = "^Orvane Remote Desktop$";
const char* SESSION_TITLE = "^Orvane Remote Desktop - ";
const char* ATTACKER_TITLE = "^Orvane Remote Desktop - attacker";

// The attacker's picture: large enough that each buffer kept for it shows
// in the viewer's memory, a quarter of the largest the viewer takes.
constexpr int SIDE = 4096;

struct Colour {
    std::uint8_t r, g, b;
};
constexpr Colour MAGENTA{255, 0, 255}, CYAN{0, 255, 255}, YELLOW{240, 240, 0};

// One lossless update: `tiny` rectangles of one pixel, then one
// rectangle over the whole picture; every one a fill of 4 body bytes.
Bytes fill_update(int tiny, Colour c) {
    const std::uint8_t fill[] = {1, c.r, c.g, c.b};
    LosslessWriter w;
    w.begin(SIDE, SIDE);
    const auto add = [&](int x, int y, int width, int height) {
        auto body = w.add_rect({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                static_cast<std::uint8_t>(LosslessForm::palette)},
                               sizeof fill);
        std::copy(std::begin(fill), std::end(fill), body.begin());
    };
    for (int i = 0; i < tiny; ++i) add(i, 0, 1, 1);
    add(0, 0, SIDE, SIDE);
    const auto done = w.finish();
    return Bytes(done.begin(), done.end());
}

// Under 1 MB: as many moves as the count can say, each over the whole picture.
Bytes move_bomb() {
    LosslessWriter w;
    w.begin(SIDE, SIDE);
    for (int i = 0; i < 65535; ++i) w.add_move({0, 0, SIDE, SIDE, 0, 0});
    const auto done = w.finish();
    return Bytes(done.begin(), done.end());
}

// The process's resident memory, in bytes.
std::size_t resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// How many pixels of `g`'s rectangle of the display are near colour `c`.
int pixels_of(const RgbPicture& shot, const WindowGeometry& g, Colour c) {
    int n = 0;
    for (int y = std::max(0, g.y); y < std::min(shot.height, g.y + g.h); ++y)
        for (int x = std::max(0, g.x); x < std::min(shot.width, g.x + g.w); ++x) {
            const std::uint8_t* p = shot.row(y) + x * 3;
            n += std::abs(p[0] - c.r) < 40 && std::abs(p[1] - c.g) < 40 && std::abs(p[2] - c.b) < 40;
        }
    return n;
}

class HostileAgentE2E : public ::testing::Test {
protected:
    void SetUp() override {
        paint_root(remote.name());
        agent = start_password_agent(dir, remote.name(), "e2e-password");
        viewer = std::make_unique<ViewerProcess>(dir / "viewer-home", local.name(), std::vector<std::string>{});
    }

    // Types the target and password into the main window, presses Return,
    // trusts the agent on first use and places the session window that
    // opens at `place`; its window id, or "" when none opened. The main
    // window keeps its focus in the password field after a connection.
    std::string open_session(const std::string& target, const std::string& password, const char* title,
                             const WindowGeometry& place) {
        const auto main = desk.find_window(MAIN_TITLE);
        if (!main) return "";
        desk.focus(*main);
        if (sessions_++ > 0) desk.xdotool({"key", "shift+Tab"});
        desk.xdotool({"key", "ctrl+a"});
        desk.xdotool({"type", "--delay", "10", target});
        desk.xdotool({"key", "Tab"});
        desk.xdotool({"key", "ctrl+a"});
        desk.xdotool({"type", "--delay", "10", password});
        desk.xdotool({"key", "Return"});
        const auto question = desk.find_window("^Verify device identity$");
        if (!question) return "";
        desk.focus(*question);
        desk.xdotool({"key", "Return"});  // Yes
        const auto session = desk.find_window(title, 30);
        if (!session) return "";
        desk.xdotool({"windowsize", *session, std::to_string(place.w), std::to_string(place.h)});
        desk.xdotool({"windowmove", *session, std::to_string(place.x), std::to_string(place.y)});
        return *session;
    }

    // Whether the window at `g` comes to show at least a tenth of its area in `c`.
    bool shows(const WindowGeometry& g, Colour c) {
        return eventually([&] { return pixels_of(grab_root(local.name()), g, c) > g.w * g.h / 10; }, 20s);
    }

    Xvfb remote{{}, std::chrono::seconds(20), desk_user()}, local;
    Desk desk{local.name()};
    TempDir dir;
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<ViewerProcess> viewer;
    int sessions_ = 0;
};

TEST_F(HostileAgentE2E, MoveBombAndSlotGrowthAreHeldWhileTheOtherSessionKeepsPainting) {
    const WindowGeometry left{0, 0, 940, 700}, right{960, 0, 940, 700};
    const std::string honest = open_session("127.0.0.1:" + std::to_string(agent->port()), "e2e-password",
                                            SESSION_TITLE, left);
    ASSERT_FALSE(honest.empty()) << viewer->output();

    HostileAgent attacker(SIDE, SIDE, "attacker", {"lossless"});
    const std::string hostile = open_session("127.0.0.1:" + std::to_string(attacker.port()), "any", ATTACKER_TITLE,
                                             right);
    ASSERT_FALSE(hostile.empty()) << viewer->output();
    ASSERT_TRUE(attacker.admitted(10));

    // An honest first picture of the attacker's size: what the viewer holds
    // for it from here on is the measure.
    attacker.send(MSG_LOSSLESS, fill_update(0, MAGENTA));
    ASSERT_TRUE(attacker.wait_for_ack(20));
    ASSERT_TRUE(shows(desk.geometry(hostile), MAGENTA)) << "the attacker's session shows its picture";
    std::this_thread::sleep_for(1s);  // the window's draws of it are done
    const std::size_t before = resident_bytes(viewer->pid());
    ASSERT_GT(before, 0u);

    // Each update obeys every rule and puts its whole rectangle one slot
    // further than the last.
    std::size_t most = before;
    for (int k = 1; k <= 16; ++k) {
        attacker.send(MSG_LOSSLESS, fill_update(k, k % 2 ? CYAN : MAGENTA));
        ASSERT_TRUE(attacker.wait_for_ack(30)) << "update " << k;
        most = std::max(most, resident_bytes(viewer->pid()));
    }
    std::cout << "viewer memory before the updates " << before / (1 << 20) << " MB, at most "
              << most / (1 << 20) << " MB during them\n";
    EXPECT_LE(most, 2 * before);
    EXPECT_TRUE(shows(desk.geometry(hostile), MAGENTA)) << "the last update is shown";

    // The move bomb is refused: the viewer ends that connection with the
    // reason, while the honest session's window shows a change of its desktop.
    attacker.send(MSG_LOSSLESS, move_bomb());
    EventWindow change(remote.name(), 200, 150, 1500, 800, NoEventMask, 0xF0F000);
    EXPECT_TRUE(shows(desk.geometry(honest), YELLOW)) << "the honest session keeps painting";
    EXPECT_TRUE(attacker.closed_by_viewer(20)) << "the move bomb ends its connection";
    EXPECT_TRUE(eventually([&] { return viewer->output().find("moves copy more than") != std::string::npos; }, 10s))
        << viewer->output();
    EXPECT_LE(resident_bytes(viewer->pid()), 2 * before);
}

}  // namespace
}  // namespace orvane::test
