// The message box on a display: the real prompt program under Xvfb, answered
// with xdotool and XTest; and whose a display is.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "listening_socket.h"
#include "test_support.h"
#include "x11_sessions.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::platform::x11 {
namespace {

using linux_common::LoginSessions;
using linux_common::session_of_display;
using test::run_on_display;
using test::Xvfb;

const std::string TITLE = "Prompt under test";

SessionId session_of(const Xvfb& x) { return session_of_display(x.name().c_str()); }

using test::ListeningSocket;

uid_t uid_of_user(const char* user) {
    const passwd* entry = ::getpwnam(user);
    return entry ? entry->pw_uid : 65534;
}

// What logind would say, scripted.
class ScriptedLogind : public LoginSessions {
public:
    explicit ScriptedLogind(std::map<unsigned, uid_t> users = {}) : users_(std::move(users)) {}
    std::optional<uid_t> user_of_display(unsigned number) override {
        const auto found = users_.find(number);
        if (found == users_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<unsigned, uid_t> users_;
};

std::shared_ptr<LoginSessions> no_logind() { return std::make_shared<ScriptedLogind>(); }

// The first window with `title` on the display, "" until there is one.
std::string window_titled(const Xvfb& x, const std::string& title) {
    const std::string found = run_on_display(x.name(), {"xdotool", "search", "--name", title}).out;
    return found.substr(0, found.find('\n'));
}

// Sends `key` to the prompt's window until the prompt answers; the answer.
int press_until_answered(const Xvfb& x, std::future<int>& answer, const std::string& key) {
    std::string window;
    EXPECT_TRUE(test::eventually([&] { return !(window = window_titled(x, TITLE)).empty(); },
                                 std::chrono::seconds(15)));
    while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
        run_on_display(x.name(), {"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", key});
    return answer.get();
}

// A requester may call itself anything, including a Qt option; the box must
// still come up. Return takes its default button, No: a person typing
// elsewhere when the box comes up must not let a stranger in.
TEST(X11Prompt, RequesterTextIsNotAnOptionAndReturnMeansNo) {
    Xvfb x;
    X11Sessions sessions(ORVANE_PROMPT_BIN, "/tmp/.X11-unix", no_logind());
    auto answer = std::async(std::launch::async, [&] {
        return sessions.send_message(session_of(x), TITLE, "-stylesheet=/nonexistent wants to connect", 30);
    });
    EXPECT_EQ(press_until_answered(x, answer, "Return"), ANSWER_NO);
}

TEST(X11Prompt, YesIsStillTakenAfterTheFirstSecond) {
    Xvfb x;
    X11Sessions sessions(ORVANE_PROMPT_BIN, "/tmp/.X11-unix", no_logind());
    auto answer = std::async(std::launch::async, [&] { return sessions.send_message(session_of(x), TITLE, "t", 30); });
    EXPECT_EQ(press_until_answered(x, answer, "alt+y"), ANSWER_YES);
}

// Keys that reach the box the moment it is mapped are ignored: the test's
// own connection sees the map and types Alt+Y at once, far inside the first
// second; the later Alt+N must be what answers (events are taken in order,
// so an Alt+Y that counted would have answered first).
TEST(X11Prompt, InputInTheFirstSecondIsIgnored) {
    Xvfb x;
    const test::XConnection dpy = test::connect(x.name());
    XSelectInput(dpy.get(), DefaultRootWindow(dpy.get()), SubstructureNotifyMask);
    XSync(dpy.get(), False);
    X11Sessions sessions(ORVANE_PROMPT_BIN, "/tmp/.X11-unix", no_logind());
    auto answer = std::async(std::launch::async, [&] { return sessions.send_message(session_of(x), TITLE, "t", 30); });

    // Nothing else runs on this display: the first top-level window mapped
    // is the box.
    Window box = 0;
    ASSERT_TRUE(test::eventually([&] {
        while (!box && XPending(dpy.get())) {
            XEvent e;
            XNextEvent(dpy.get(), &e);
            if (e.type == MapNotify && !e.xmap.override_redirect) box = e.xmap.window;
        }
        return box != 0;
    }, std::chrono::seconds(15)));
    XSetInputFocus(dpy.get(), box, RevertToParent, CurrentTime);
    const KeyCode alt = XKeysymToKeycode(dpy.get(), XK_Alt_L), y = XKeysymToKeycode(dpy.get(), XK_y);
    for (const auto& [code, down] : {std::pair{alt, True}, {y, True}, {y, False}, {alt, False}})
        XTestFakeKeyEvent(dpy.get(), code, down, CurrentTime);
    XSync(dpy.get(), False);

    EXPECT_EQ(press_until_answered(x, answer, "alt+n"), ANSWER_NO);
}

// Run by a root agent, the box runs as the display's user (here the user
// its X server runs as), not as root; the X authority the agent holds is
// handed to it by descriptor, as that user may not read the agent's file.
TEST(X11Prompt, ARootAgentShowsTheBoxAsTheDisplaysUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Xvfb x({}, std::chrono::seconds(20), "nobody");
    orvane::test::TempDir dir;
    const std::string authority = "cookie bytes\n";
    orvane::test::write_file(dir / "authority", authority);
    std::filesystem::permissions(dir / "authority", std::filesystem::perms(0600));
    ::setenv("XAUTHORITY", (dir / "authority").c_str(), 1);  // Xvfb -ac lets anyone in all the same
    X11Sessions sessions(ORVANE_PROMPT_BIN, "/tmp/.X11-unix", no_logind());
    auto answer = std::async(std::launch::async, [&] { return sessions.send_message(session_of(x), TITLE, "t", 30); });

    std::string window;
    ASSERT_TRUE(test::eventually([&] { return !(window = window_titled(x, TITLE)).empty(); },
                                 std::chrono::seconds(15)));
    const std::string pid = run_on_display(x.name(), {"xdotool", "getwindowpid", window}).out;
    const std::filesystem::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
    struct stat st {};
    ASSERT_EQ(::stat(proc.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_of_user("nobody"));
    std::ifstream environ(proc / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    EXPECT_NE(env.find(std::string("XAUTHORITY=/proc/self/fd/3") + '\0'), std::string::npos);
    EXPECT_EQ(orvane::test::read_file(proc / "fd" / "3"), authority);
    ::unsetenv("XAUTHORITY");

    sessions.close_messages();
    EXPECT_NE(answer.get(), ANSWER_YES);
}

TEST(X11Prompt, BoxClosingItselfIsATimeOut) {
    Xvfb x;
    EXPECT_EQ(X11Sessions(ORVANE_PROMPT_BIN).send_message(session_of(x), TITLE, "nobody answers", 1), ANSWER_TIMEOUT);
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
    ListeningSocket hung("/tmp/.X11-unix/X" + std::to_string(display));
    if (!hung.ok()) GTEST_SKIP() << "cannot create a socket in /tmp/.X11-unix";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(X11Sessions(ORVANE_PROMPT_BIN).send_message(display + 1, TITLE, "text", 1), -ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(X11Sessions, SocketsThatAreNoDisplayNumberAreSkipped) {
    orvane::test::TempDir dir;
    ListeningSocket five(dir.path() / "X5");
    ListeningSocket huge(dir.path() / "X99999999999999999999");
    ListeningSocket named(dir.path() / "Xabc");
    ASSERT_TRUE(five.ok() && huge.ok() && named.ok());
    EXPECT_EQ(X11Sessions(ORVANE_PROMPT_BIN, dir.path()).active_sessions(), std::vector<SessionId>{6});
}

// A display's user: logind's when it knows the display, else the X
// server's own user unless that is root, else nobody at all; the owner of
// the socket file and links in the socket folder count for nothing. When
// no account can be named, the reason says what was found.
TEST(X11Sessions, TheDisplaysUserComesFromLogindOrANonRootServer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t nobody = uid_of_user("nobody");
    const uid_t stranger = test::uid_without_account();
    orvane::test::TempDir dir;
    ListeningSocket root_server(dir / "X1");
    ListeningSocket user_server(dir / "X2", nobody);  // the file is root's, the server nobody's
    ListeningSocket chowned(dir / "X3");
    ASSERT_EQ(::chown((dir / "X3").c_str(), nobody, 0), 0);
    std::filesystem::create_symlink(dir / "X3", dir / "X4");  // a link to a socket file of nobody's
    std::filesystem::create_symlink(dir / "X2", dir / "X5");
    ListeningSocket strangers_server(dir / "X7", stranger);
    ASSERT_TRUE(root_server.ok() && user_server.ok() && chowned.ok() && strangers_server.ok());
    const std::string no_logind = "logind knows no session on this display and ";
    const std::string root = no_logind + "its X server runs as root";
    const std::string no_server = "no X server answers on this display";
    const std::string unknown = std::to_string(stranger);
    const struct {
        const char* name;
        unsigned display;
        std::map<unsigned, uid_t> logind;
        std::string user, why;
    } cases[] = {
        {"root's server, no logind", 1, {}, "", root},
        {"root's server, logind's user", 1, {{1, nobody}}, "nobody", ""},
        {"root's server, logind's root session", 1, {{1, 0}}, "root", ""},
        {"root's server, logind's user without an account", 1, {{1, stranger}}, "",
         "logind's user of this display, uid " + unknown + ", has no user account"},
        {"logind knows another display only", 1, {{2, nobody}}, "", root},
        {"a user's server", 2, {}, "nobody", ""},
        {"a server of a user without an account", 7, {}, "",
         no_logind + "its X server runs as uid " + unknown + ", which has no user account"},
        {"a socket file given to a user", 3, {}, "", root},
        {"a link to a user's socket file", 4, {}, "", no_server},
        {"a link, though logind knows the display", 5, {{5, nobody}}, "", no_server},
        {"no socket", 6, {{6, nobody}}, "", no_server},
        {"no display", 0, {}, "", "this process runs on no X display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11Sessions sessions(ORVANE_PROMPT_BIN, dir.path(), std::make_shared<ScriptedLogind>(c.logind));
        const SessionId session = c.display == 0 ? 0 : c.display + 1;
        EXPECT_EQ(sessions.session_user(session), c.user);
        EXPECT_EQ(sessions.why_user_unknown(session), c.why);
    }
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
