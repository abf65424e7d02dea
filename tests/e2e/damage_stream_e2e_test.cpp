// The real agent on Xvfb reads only the damaged parts of the screen: a
// lossless stream, decoded as a viewer decodes it, still ends exactly equal
// to the display after a terminal is typed into.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "agent_process.h"
#include "child_process.h"
#include "e2e_util.h"
#include "orvane/lossless.h"
#include "orvane/protocol.h"
#include "test_support.h"
#include "test_viewer.h"

namespace orvane::test {
namespace {

// Rows of `a` and `b` that differ (the first one in `first`).
int differing_rows(const RgbPicture& a, const RgbPicture& b, int& first) {
    if (a.width != b.width || a.height != b.height) return -1;
    int rows = 0;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), a.stride()) != 0 && rows++ == 0) first = y;
    return rows;
}

class DamageStreamE2E : public PasswordAgentTest {};

TEST_F(DamageStreamE2E, ALosslessStreamEndsExactAfterTyping) {
    Viewer v = login_password(*agent, "e2e-password");
    ASSERT_TRUE(v.info.has_feature(FEATURE_LOSSLESS));
    v.send(ev_settings(75, 1.0, 30, true, "lossless"));

    LosslessDecoder decoder;
    LosslessUpdate<RgbPicture> update;
    RgbPicture shown;
    int updates = 0;
    // Applies every update that arrives within `seconds`; true once the
    // decoded picture equals the display.
    const auto shows_display = [&](double seconds) {
        v.wait_for([&](const Message& m) {
            if (m.type != MSG_LOSSLESS) return false;
            send_json(*v.conn, MSG_INPUT, ev_simple(InputKind::ack));
            decoder.decode(m.payload, update);
            apply_update(shown, update);
            ++updates;
            return false;
        }, seconds);
        int first = -1;
        return differing_rows(shown, grab_root(xvfb->name()), first) == 0;
    };
    EXPECT_TRUE(eventually([&] { return shows_display(0.5); }, std::chrono::seconds(10)))
        << "the first pictures never showed the display";

    ChildProcess xterm("/usr/bin/xterm", {"-T", "damage-term", "-geometry", "80x24+300+200", "-e", "cat"},
                       {{"DISPLAY", xvfb->name()}}, dir / "xterm.txt");
    ASSERT_EQ(run_on_display(xvfb->name(), {"xdotool", "search", "--sync", "--name", "^damage-term$", "windowfocus",
                                            "--sync"})
                  .exit_code,
              0)
        << xterm.output();
    EXPECT_TRUE(eventually([&] { return shows_display(0.5); }, std::chrono::seconds(10)))
        << "the decoded stream does not show the new terminal";
    // A word at a time, each checked once the screen is still again.
    for (const char* word : {"typed", ",", " one", " key", " at", " a", " time"}) {
        SCOPED_TRACE(word);
        const int before = updates;
        ASSERT_EQ(run_on_display(xvfb->name(), {"xdotool", "type", "--delay", "60", word}).exit_code, 0);
        EXPECT_TRUE(eventually([&] { return shows_display(0.3) && updates > before; }, std::chrono::seconds(10)))
            << "the decoded stream does not end as the display";
    }
    int first = -1;
    const RgbPicture there = grab_root(xvfb->name());
    EXPECT_EQ(differing_rows(shown, there, first), 0) << "first differing row " << first;
}

}  // namespace
}  // namespace orvane::test
