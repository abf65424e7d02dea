// The Linux programs' choice of desktop backend, against a real display:
// an X11 session gets the X11 backend; a Wayland one goes to the Wayland
// backend, which says what its session lacks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "orvane/platform/desktop_backends.h"
#include "orvane/platform/platform.h"
#include "xvfb.h"

namespace orvane::platform {
namespace {

std::string refusal(const SessionEnvironment& env) {
    try {
        install_for(env);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(LinuxBackendChoice, EachKindOfSessionGetsItsBackendOrAClearError) {
    test::Xvfb server;
    install(Platform{});
    EXPECT_EQ(refusal({"wayland", "wayland-0", server.name()}),
              "a Wayland session needs XDG_RUNTIME_DIR: set it to the session user's runtime folder");
    EXPECT_EQ(refusal({"", "wayland-0", "", "/run/user/1000"}),
              "a Wayland session needs DBUS_SESSION_BUS_ADDRESS: set it to the session's bus");
    EXPECT_EQ(refusal({"x11", "", ""}), "no X display: set DISPLAY to the desktop to control (for example :0)");
    EXPECT_EQ(refusal({"x11", "", ":1999"}), "cannot open X display :1999");
    EXPECT_FALSE(current().make_capturer) << "nothing installed by a refusal";

    for (const SessionEnvironment& env : {SessionEnvironment{"x11", "", server.name()},
                                          SessionEnvironment{"tty", "", server.name()}}) {
        SCOPED_TRACE(env.session_type);
        ASSERT_EQ(refusal(env), "");
        ASSERT_TRUE(current().make_capturer);
        EXPECT_EQ(current().make_capturer()->primary_monitor(), (MonitorRect{0, 0, 1920, 1080}));
        install(Platform{});  // closes its connections while the server is up
    }
}

}  // namespace
}  // namespace orvane::platform
