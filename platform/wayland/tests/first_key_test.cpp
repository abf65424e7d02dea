// The first key of a fresh remote-desktop session on a desktop with no
// keyboard of its own. mutter gives a session its virtual keyboard when it
// is first used, the seat announces a keyboard only then, and windows bind
// it when they hear of it: a key sent with the device's creation reached
// no window. Each round here is a new session on a seat whose keyboard
// went with the session before; its first key must land, in a GTK window
// and in a Qt one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "mutter_desktop.h"
#include "mutter_stack.h"
#include "orvane/platform/input.h"
#include "wayland_input.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using test::MutterStack;
using test::TestClient;

constexpr int ROUNDS = 8;

class WaylandFirstKey : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            stack = std::make_unique<MutterStack>(1280, 720);
        } catch (const test::StackUnavailable& e) {
            skip_reason = e.what();
        }
    }
    static void TearDownTestSuite() { stack.reset(); }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    }

    // How many of the rounds' first keys (an "a") reached `window`, which
    // reports it as `expected`.
    static int first_keys_landed(TestClient& window, const std::string& expected) {
        const auto env = stack->environment();
        const wayland::DesktopAddress address{env.bus_address, env.runtime_dir, stack->user()};
        int landed = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            {
                auto desktop = std::make_shared<wayland::MutterDesktop>(address);
                wayland::WaylandInput input(desktop);
                input.keybd_event(0x41, 0, 0);
                input.keybd_event(0x41, 0, KEYUP);
                const auto key = window.wait_for("key ", 3s);
                if (key == expected) ++landed;
                else ADD_FAILURE() << "round " << round << ": " << key.value_or("no key arrived");
            }
            // The session ended: its keyboard leaves the seat, and the
            // window its focus, before the next round starts.
            window.wait_for("focus out", 3s);
            window.drain(200ms);
        }
        return landed;
    }

    static std::unique_ptr<MutterStack> stack;
    static std::string skip_reason;
};

std::unique_ptr<MutterStack> WaylandFirstKey::stack;
std::string WaylandFirstKey::skip_reason;

TEST_F(WaylandFirstKey, LandsInAGtkWindow) {
    std::unique_ptr<TestClient> window;
    try {
        window = std::make_unique<TestClient>(*stack, ORVANE_GTK_TEST_CLIENT);
    } catch (const test::StackUnavailable& e) {
        GTEST_SKIP() << e.what();
    }
    EXPECT_EQ(first_keys_landed(*window, "key 97 61 0"), ROUNDS);  // GDK_KEY_a, "a"
}

TEST_F(WaylandFirstKey, LandsInAQtWindow) {
    TestClient window(*stack, ORVANE_WAYLAND_TEST_CLIENT);
    EXPECT_EQ(first_keys_landed(window, "key 65 61 0"), ROUNDS);  // Qt::Key_A, "a"
}

}  // namespace
}  // namespace orvane::platform
