// The message box on a display: the real prompt program under Xvfb, answered
// with xdotool.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "test_support.h"
#include "x11_sessions.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::platform::x11 {
namespace {

using test::run_on_display;
using test::Xvfb;

const std::string TITLE = "Prompt under test";

SessionId session_of(const Xvfb& x) { return session_of_display(x.name().c_str()); }

// A socket that takes connections into its queue and never answers them,
// like a display whose server hangs.
class SilentSocket {
public:
    explicit SilentSocket(const std::filesystem::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
        std::filesystem::remove(path);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 5) == 0;
    }
    ~SilentSocket() {
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool ok_ = false;
};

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

// A hung display: the box cannot come up, and the call gives up a little
// after the box's own time-out instead of waiting for ever.
TEST(X11Prompt, AHungDisplayEndsTheBoxAfterItsTimeOut) {
    const int display = 4700 + static_cast<int>(::getpid() % 200);
    SilentSocket hung("/tmp/.X11-unix/X" + std::to_string(display));
    if (!hung.ok()) GTEST_SKIP() << "cannot create a socket in /tmp/.X11-unix";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(X11Sessions(ORVANE_PROMPT_BIN).send_message(display + 1, TITLE, "text", 1), -ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(X11Sessions, SocketsThatAreNoDisplayNumberAreSkipped) {
    orvane::test::TempDir dir;
    SilentSocket five(dir.path() / "X5");
    SilentSocket huge(dir.path() / "X99999999999999999999");
    SilentSocket named(dir.path() / "Xabc");
    ASSERT_TRUE(five.ok() && huge.ok() && named.ok());
    EXPECT_EQ(X11Sessions(ORVANE_PROMPT_BIN, dir.path()).active_sessions(), std::vector<SessionId>{6});
}

// Which process is the server is told by the display's socket (see
// authority_test.cpp); its command line gives the file.
TEST(X11Displays, TheAuthorityFileIsTheServersAuthArgument) {
    using Args = std::vector<std::string>;
    const struct {
        Args argv;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {{"/usr/lib/xorg/Xorg", ":0", "-seat", "seat0", "-auth", "/run/lightdm/root/:0"}, "/run/lightdm/root/:0"},
        {{"Xvfb", "-auth", "/tmp/a", ":3"}, "/tmp/a"},
        {{"Xvfb", ":0", "-screen", "0", "1920x1080x24"}, std::nullopt},  // no authority
        {{"Xorg", ":0", "-auth"}, std::nullopt},
        {{"-auth"}, std::nullopt},  // the program's own name is no option
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(authority_in_arguments(c.argv), c.expected) << testing::PrintToString(c.argv);
}

TEST(X11Sessions, AMissingPromptProgramIsNamedAsTheSetupProblem) {
    EXPECT_EQ(X11Sessions(ORVANE_PROMPT_BIN).setup_problem(), "");
    orvane::test::TempDir dir;
    EXPECT_EQ(X11Sessions(dir / "orvane-prompt").setup_problem(),
              "the prompt program " + (dir / "orvane-prompt").string() +
                  " is missing: access requests cannot be shown and are rejected");
}

}  // namespace
}  // namespace orvane::platform::x11
