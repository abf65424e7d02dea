// Helpers shared by the end-to-end suites: a recognisable desktop, its
// pixels, picture comparison, and where the agent files what it receives.
#pragma once

#include <gtest/gtest.h>  // before Xlib.h, whose None and Bool macros it would meet
#include <X11/Xlib.h>

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "agent_process.h"
#include "orvane/picture.h"
#include "test_support.h"
#include "xvfb.h"

namespace orvane::test {

// The user the test desktops belong to: their X servers run as "nobody"
// when the tests run as root, as a user's own desktop would (a root agent
// then has that user's file rights, and none on a server of root's without
// logind); "" (the tests' own user) otherwise.
std::string desk_user();

// Lets the desktop's user reach an agent's folder and write its inbox.
void open_to_desk_user(const std::filesystem::path& dir, const AgentProcess& agent);

// A fixture whose suite shares one Xvfb desktop painted by paint_root,
// of desk_user().
class PaintedDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static Xvfb* xvfb;
};

// The real agent on that desktop, started afresh for each test in a folder
// of its own, open to the desktop's user, with the unattended password
// "e2e-password".
class PasswordAgentTest : public PaintedDesktopTest {
protected:
    void SetUp() override;

    TempDir dir;
    std::unique_ptr<AgentProcess> agent;
};

// Paints the root window with a smooth pattern plus some sharp-edged bars,
// so pictures have both flat areas and edges.
void paint_root(const std::string& display);

// The display's 1920 × 1080 pixels as packed RGB.
RgbPicture grab_root(const std::string& display);

// A matcher for EventWindow::wait_for: a key press that gives `keysym`
// while every modifier in `held` (ControlMask, ...) is down.
std::function<bool(const XEvent&)> key_press_of(KeySym keysym, unsigned int held = 0);

// Where the agent keeps received files: the desktop of the display's owner
// when that user's home has one, else the agent's own HOME, else the public
// folder's desktop.
std::filesystem::path expected_inbox(const AgentProcess& agent, const std::string& display);

// True when the picture's centre is near the colour r, g, b.
bool centre_is(const RgbPicture& picture, int r, int g, int b);

// True when the picture's centre is the green that tests paint with
// `xsetroot -solid "#20c040"`.
bool centre_is_green(const RgbPicture& picture);

// How many times `part` occurs in `text` (a log line, say).
std::size_t count_of(const std::string& text, const std::string& part);

// True once the process has ended (a zombie waiting for its parent counts).
bool process_gone(long pid);

// Presses Alt+Y on the access prompt's window until the box closes, as a
// person would: it takes no input in its first second.
void accept_prompt(const std::string& display, const std::string& window);

// The TCP ports on which the process holds a listening socket.
std::set<std::uint16_t> listening_tcp_ports(long pid);

}  // namespace orvane::test
