// Which kind of session the environment describes, and which backend of a
// table serves it.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "orvane/platform/desktop_backends.h"

namespace orvane::platform {
namespace {

TEST(SessionKindOf, TheSessionTypeDecidesElseTheDisplaysPresent) {
    const struct {
        SessionEnvironment env;
        SessionKind kind;
    } cases[] = {
        {{"x11", "", ":0"}, SessionKind::x11},
        {{"wayland", "wayland-0", ":0"}, SessionKind::wayland},  // its Xwayland display is not the desktop
        {{"x11", "wayland-0", ""}, SessionKind::x11},
        {{"wayland", "", ""}, SessionKind::wayland},
        {{"tty", "", ":99"}, SessionKind::x11},  // an X server started from a console
        {{"", "wayland-1", ""}, SessionKind::wayland},
        {{"", "wayland-1", ":1"}, SessionKind::x11},
        {{"", "", ""}, SessionKind::x11},  // the X11 backend says DISPLAY is missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.session_type + "|" + c.env.wayland_display + "|" + c.env.display);
        EXPECT_EQ(session_kind(c.env), c.kind);
    }
}

void install_nothing(const SessionEnvironment&) {}

TEST(ChooseBackend, TheRowOfTheSessionsKindElseAClearError) {
    constexpr std::array<DesktopBackend, 2> both = {{
        {"x11", SessionKind::x11, &install_nothing},
        {"wayland", SessionKind::wayland, &install_nothing},
    }};
    EXPECT_EQ(choose_backend(both, {"x11", "", ":0"}).name, "x11");
    EXPECT_EQ(choose_backend(both, {"wayland", "wayland-0", ""}).name, "wayland");

    constexpr std::array<DesktopBackend, 1> x11_only = {{{"x11", SessionKind::x11, &install_nothing}}};
    EXPECT_EQ(choose_backend(x11_only, {"", "", ":0"}).name, "x11");
    try {
        choose_backend(x11_only, {"wayland", "wayland-0", ":0"});
        FAIL() << "a Wayland session has no backend here";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "this is a Wayland session, which this build cannot capture or control; run the agent in an "
                  "X11 session");
    }
}

}  // namespace
}  // namespace orvane::platform
