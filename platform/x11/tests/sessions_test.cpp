// The message box on a display: the real prompt program under Xvfb, answered
// with xdotool.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "x11_sessions.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::platform::x11 {
namespace {

using test::run_on_display;
using test::Xvfb;

const std::string TITLE = "Prompt under test";

SessionId session_of(const Xvfb& x) { return session_of_display(x.name().c_str()); }

// A requester may call itself anything, including a Qt option; the box must
// still come up, and Return takes its default button, Yes.
TEST(X11Prompt, RequesterTextIsNotAnOptionAndReturnMeansYes) {
    Xvfb x;
    X11Sessions sessions(ORVANE_PROMPT_BIN);
    auto answer = std::async(std::launch::async, [&] {
        return sessions.send_message(session_of(x), TITLE, "-stylesheet=/nonexistent wants to connect", 30);
    });
    std::string window;
    ASSERT_TRUE(test::eventually([&] {
        window = run_on_display(x.name(), {"xdotool", "search", "--name", TITLE}).out;
        return !window.empty();
    }, std::chrono::seconds(15)));
    window = window.substr(0, window.find('\n'));
    run_on_display(x.name(), {"xdotool", "windowfocus", "--sync", window, "key", "Return"});
    EXPECT_EQ(answer.get(), IDYES);
}

TEST(X11Prompt, BoxClosingItselfIsATimeOut) {
    Xvfb x;
    EXPECT_EQ(X11Sessions(ORVANE_PROMPT_BIN).send_message(session_of(x), TITLE, "nobody answers", 1), IDTIMEOUT);
}

TEST(X11Prompt, ADisplayWithoutAServerIsAFailedCall) {
    // Display :4242 has no server here; session 0 has no display at all.
    EXPECT_LT(X11Sessions(ORVANE_PROMPT_BIN).send_message(4243, TITLE, "text", 30), 0);
    EXPECT_LT(X11Sessions(ORVANE_PROMPT_BIN).send_message(0, TITLE, "text", 30), 0);
}

}  // namespace
}  // namespace orvane::platform::x11
