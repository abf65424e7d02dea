// The console's display without logind (not running here): the lowest one
// whose X server runs as root, never one a user started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include "listening_socket.h"
#include "orvane/service/console_session.h"
#include "test_support.h"

namespace orvane::service {
namespace {

constexpr uid_t NOBODY = 65534;

TEST(ConsoleSession, TheRootAgentGoesOnlyToADisplayOfRootsServer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct Server {
        unsigned display;
        uid_t user;
    };
    const struct {
        const char* name;
        std::vector<Server> servers;
        std::vector<std::pair<unsigned, unsigned>> links;  // display -> display whose socket it names
        SessionId expected;
    } cases[] = {
        {"a user's display below root's", {{3, NOBODY}, {5, 0}}, {}, 6},
        {"only a user's display", {{3, NOBODY}}, {}, INVALID_SESSION},
        {"root's display", {{2, 0}}, {}, 3},
        {"a link to root's socket", {{5, 0}}, {{1, 5}}, 6},
        {"none", {}, {}, INVALID_SESSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::vector<std::unique_ptr<test::ListeningSocket>> sockets;
        for (const Server& s : c.servers) {
            sockets.push_back(std::make_unique<test::ListeningSocket>(dir / ("X" + std::to_string(s.display)), s.user));
            ASSERT_TRUE(sockets.back()->ok());
        }
        for (const auto& [from, to] : c.links)
            std::filesystem::create_symlink(dir / ("X" + std::to_string(to)), dir / ("X" + std::to_string(from)));
        EXPECT_EQ(console_session(dir.path()), c.expected);
    }
}

// A Wayland session's agent gets the user's runtime folder, bus and first
// Wayland socket; a user without a runtime folder is not logged in.
TEST(WaylandSessionEnvironment, TheUsersRuntimeFolderBusAndFirstWaylandSocket) {
    test::TempDir root;
    EXPECT_TRUE(wayland_session_environment(1000, root.path()).empty());

    const auto runtime = root / "1000";
    std::filesystem::create_directories(runtime);
    const auto plain = wayland_session_environment(1000, root.path());
    EXPECT_EQ(plain.at("WAYLAND_DISPLAY"), "wayland-0") << "GNOME's default when no socket is seen";

    test::ListeningSocket second(runtime / "wayland-1", ::geteuid()), first(runtime / "wayland-0x", ::geteuid());
    ASSERT_TRUE(second.ok() && first.ok());
    std::ofstream(runtime / "wayland-0.lock") << "";  // a lock file, not a socket
    const auto env = wayland_session_environment(1000, root.path());
    EXPECT_EQ(env.at("XDG_SESSION_TYPE"), "wayland");
    EXPECT_EQ(env.at("XDG_RUNTIME_DIR"), runtime.string());
    EXPECT_EQ(env.at("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + (runtime / "bus").string());
    EXPECT_EQ(env.at("WAYLAND_DISPLAY"), "wayland-0x");

    EXPECT_TRUE(is_wayland_session(WAYLAND_SESSIONS + 1000));
    EXPECT_EQ(wayland_session_user(WAYLAND_SESSIONS + 1000), 1000u);
    EXPECT_FALSE(is_wayland_session(7));
    EXPECT_FALSE(is_wayland_session(INVALID_SESSION));
}

}  // namespace
}  // namespace orvane::service
