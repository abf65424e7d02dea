// The real agent program on private Xvfb desktops, driven by a viewer-side
// client over TLS; xdotool, xclip and the X server's own pixels are the truth.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "agent_checks.h"
#include "agent_process.h"
#include "test_viewer.h"
#include "e2e_util.h"
#include "orvane/agent/jpeg.h"
#include "orvane/client.h"
#include "orvane/keymap.h"
#include "orvane/platform/processes.h"
#include "orvane/protocol.h"
#include "orvane/tlsutil.h"
#include "orvane/xfer.h"
#include "test_support.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

class AgentE2E : public PasswordAgentTest {};

TEST_F(AgentE2E, PasswordPictureInputFilesAndTicketAfterRestart) {
    Viewer v = login_password(*agent, "e2e-password");
    EXPECT_EQ(v.info.w, 1920);
    EXPECT_EQ(v.info.h, 1080);
    ASSERT_EQ(v.info.ticket.size(), 48u);

    auto frame = v.wait_for([](const Message& m) { return m.type == MSG_FRAME; }, 10);
    ASSERT_TRUE(frame);
    agent::JpegDecoder jpeg;
    const agent::JpegHeader header = jpeg.header(frame->payload.data(), frame->payload.size());
    EXPECT_EQ(header.width, 1920);
    EXPECT_EQ(header.height, 1080);

    v.send(ev_move(0.5, 0.5));
    EXPECT_TRUE(eventually([&] {
        return run_on_display(xvfb->name(), {"xdotool", "getmouselocation"}).out.find("x:960 y:540") !=
               std::string::npos;
    }));

    // A file to the agent lands in the inbox on the user's desktop; one
    // from the agent is received as a viewer would.
    const std::string served(300000, 'z');
    write_file(dir / "served.bin", served);
    check_files_each_way(v, expected_inbox(*agent, xvfb->name()), (dir / "served.bin").string(), served,
                         dir / "downloads");

    check_ticket_after_restart(*agent, v);
}

TEST_F(AgentE2E, FirstWholePictureMatchesTheDisplayAndANewWindowArrivesAsARectangle) {
    Viewer v = login_password(*agent, "e2e-password");
    check_picture_and_new_window(v, xvfb->name());
}

// The desktop's user is not root: the agent, running as root, reads and
// writes files for the viewer with that user's rights alone, and its log
// still records what it received.
TEST(AgentFilesE2E, AViewerHasTheDesktopUsersFileRightsNotRoots) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    Xvfb desk({}, std::chrono::seconds(20), "nobody");  // a display nobody started
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    AgentProcess agent(dir.path(), desk.name());
    std::filesystem::permissions(agent.home() / "Desktop", std::filesystem::perms(0777));
    write_file(dir / "agent_password.txt", "e2e-password");
    write_file(dir / "root-only.txt", "secret");
    std::filesystem::permissions(dir / "root-only.txt", std::filesystem::perms(0600));
    agent.start();
    Viewer v = login_password(agent, "e2e-password");

    v.send_file(1, "mine.txt", "from the viewer");
    EXPECT_TRUE(v.wait_for([](const Message& m) { return is_notice(m, "Saved on remote desktop: mine.txt"); }, 10));
    const auto received = agent.home() / "Desktop" / "Orvane Remote Files" / "mine.txt";
    struct stat st {};
    ASSERT_EQ(::stat(received.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << "the received file is the desktop user's";
    EXPECT_TRUE(eventually([&] {
        return read_file(dir / "agent.log").find("received file " + received.string()) != std::string::npos;
    })) << read_file(dir / "agent.log");

    v.send(ev_get({(dir / "root-only.txt").string()}));
    const std::string refused = "Could not send " + (dir / "root-only.txt").string() + ": Permission denied";
    EXPECT_TRUE(v.wait_for([&](const Message& m) { return is_notice(m, refused); }, 10)) << refused;
}

// Without logind, a display's user is its X server's. Root's server (a
// display manager's display, say) tells no user, and a socket file handed to
// a user does not tell one; a server run as a user ID without an account
// tells no account. Either way files are refused with a notice that says
// which, and never handled with root's rights.
TEST(AgentFilesE2E, WithoutADesktopUserFilesAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const std::string no_account = std::to_string(uid_without_account());
    const struct {
        const char* name;
        std::string server_user;  // "" for root
        std::string why;
    } cases[] = {
        {"root's server, its socket given to nobody", "", "its X server runs as root"},
        {"a server of a user without an account", no_account,
         "its X server runs as uid " + no_account + ", which has no user account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Xvfb desk({}, std::chrono::seconds(20), c.server_user);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(desk.number());
        if (c.server_user.empty()) {
            ASSERT_EQ(::chown(socket.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        TempDir dir;
        AgentProcess agent(dir.path(), desk.name());
        write_file(dir / "agent_password.txt", "e2e-password");
        agent.start();
        Viewer v = login_password(agent, "e2e-password");

        v.send_file(1, "mine.txt", "from the viewer");
        const std::string refusal = "Could not save the file: the desktop's user cannot be told (logind knows no "
                                    "session on this display and " + c.why +
                                    "), so files are not read or written for viewers";
        EXPECT_TRUE(v.wait_for([&](const Message& m) { return is_notice(m, refusal); }, 10)) << refusal;
        EXPECT_FALSE(std::filesystem::exists(agent.home() / "Desktop" / "Orvane Remote Files" / "mine.txt"));
    }
}

TEST_F(AgentE2E, KeysTypeIntoARealClient) {
    Viewer v = login_password(*agent, "e2e-password");
    EventWindow window(xvfb->name(), 50, 50, 300, 200, KeyPressMask);
    window.focus();
    struct Stroke {
        std::vector<int> vks;  // pressed in order, released in reverse
        KeySym expected;
    };
    const Stroke strokes[] = {{{'A'}, XK_a}, {{0x0D}, XK_Return}, {{0xA0, '1'}, XK_exclam}, {{0xA0, 0xBF}, XK_question}};
    for (const auto& s : strokes) {
        for (int vk : s.vks) v.send(ev_key(true, vk));
        for (auto it = s.vks.rbegin(); it != s.vks.rend(); ++it) v.send(ev_key(false, *it));
        EXPECT_TRUE(window.wait_for(key_press_of(s.expected))) << XKeysymToString(s.expected);
    }
}

TEST_F(AgentE2E, ClipboardTravelsBothWaysWithoutEcho) {
    Viewer v = login_password(*agent, "e2e-password");
    check_clipboard_both_ways(v, xvfb->name(), 1024 * 1024);
}

TEST_F(AgentE2E, PromptOnEveryDisplayAndAcceptedOnOne) {
    Xvfb other;
    const std::string title = "Orvane Remote Desktop - Incoming connection";
    auto prompt_on = [&](const std::string& display) {
        return run_on_display(display, {"xdotool", "search", "--name", title}).out;
    };
    std::jthread accept([&] {  // joined also when the login throws
        eventually([&] { return !prompt_on(xvfb->name()).empty() && !prompt_on(other.name()).empty(); },
                   std::chrono::seconds(15));
        const std::string id = prompt_on(xvfb->name()).substr(0, prompt_on(xvfb->name()).find('\n'));
        accept_prompt(xvfb->name(), id);
    });
    Viewer v = login(*agent, Credentials{});  // no password: an access request
    accept.join();
    EXPECT_EQ(v.info.w, 1920);
    EXPECT_NE(agent->output().find("access request from " + requester_text(local_host_name()) + " (127.0.0.1)"),
              std::string::npos);
    EXPECT_FALSE(prompt_on(other.name()).empty()) << "the other display's box stays up";
}

TEST_F(AgentE2E, NobodyAnsweringRejectsAfterThirtySeconds) {
    const auto start = Clock::now();
    try {
        login(*agent, Credentials{});
        FAIL() << "admitted without an answer";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "access was rejected");
    }
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(29));
}

TEST_F(AgentE2E, StartUpLogsIdentityAndFailsOnATakenPortOrADamagedKey) {
    const std::string out = agent->output();
    EXPECT_NE(out.find("device ID: " + read_file(dir / "agent_id.txt") + "\n"), std::string::npos);
    EXPECT_NE(out.find("certificate fingerprint (SHA-256):\n  " + fingerprint_of_cert_file(dir / "agent_cert.pem") + "\n"),
              std::string::npos)
        << out;

    // A second agent on the same port ends with an error status.
    std::filesystem::create_directories(dir / "second");
    ChildProcess second(dir / "orvane-agent", {"--port", std::to_string(agent->port())},
                        {{"DISPLAY", xvfb->name()}}, dir / "second.txt");
    const auto taken = second.wait_exit(10);
    ASSERT_TRUE(taken);
    EXPECT_NE(*taken, 0);

    agent->kill();
    write_file(dir / "agent_key.pem", "-----BEGIN RSA PRIVATE KEY-----\ngarbage\n");
    ChildProcess damaged(dir / "orvane-agent", {"--port", std::to_string(agent->port())},
                         {{"DISPLAY", xvfb->name()}}, dir / "damaged.txt");
    const auto refused = damaged.wait_exit(10);
    ASSERT_TRUE(refused);
    EXPECT_NE(*refused, 0);
}

// With --port 0 the agent listens on a port the system picks and names it
// in its usual listening line: that port, and no other, serves viewers.
TEST_F(AgentE2E, PortZeroListensOnThePortItsLogNames) {
    agent->kill();
    ChildProcess any(dir / "orvane-agent", {"--port", "0"}, {{"DISPLAY", xvfb->name()}}, dir / "any-port.txt");
    const std::uint16_t port = any.wait_for_port("agent listening (TLS) on port ", 20);
    EXPECT_EQ(listening_tcp_ports(any.pid()), std::set<std::uint16_t>{port});
    const ClientConnection viewer =
        orvane::connect(PinStore(dir / "pins.json"), "127.0.0.1", Credentials{"e2e-password", std::nullopt}, port);
    EXPECT_EQ(viewer.info.w, 1920);
}

// Standard output may be a pipe whose reader has gone (a closed terminal, a
// log collector that ended); the agent keeps running on its log file.
TEST_F(AgentE2E, AStandardOutputWithoutReaderDoesNotEndTheAgent) {
    agent->kill();
    const auto fifo = dir / "stdout.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The shell opens the pipe for writing while it briefly holds the only
    // reader itself, drops that reader and becomes the agent.
    const std::string script = "exec 3<>\"$1\"; exec >\"$1\"; exec 3<&-; exec \"$0\" --port \"$2\"";
    ChildProcess piped("/bin/bash", {"-c", script, (dir / "orvane-agent").string(), fifo.string(),
                                     std::to_string(agent->port())},
                       {{"DISPLAY", xvfb->name()}}, dir / "stderr.txt");

    EXPECT_TRUE(eventually([&] {
        return read_file(dir / "agent.log").find("agent listening (TLS) on port") != std::string::npos;
    }, std::chrono::seconds(20)));
    EXPECT_FALSE(piped.wait_exit(0.5)) << "the agent ended";
    EXPECT_FALSE(login_password(*agent, "e2e-password").info.ticket.empty());
}

TEST(AgentWithoutDisplay, FailsWithAClearError) {
    TempDir dir;
    for (const char* display : {"", ":4711"}) {
        ChildProcess agent(ORVANE_AGENT_BIN, {}, {{"DISPLAY", display}}, dir / "out.txt");
        const auto code = agent.wait_exit(5);
        ASSERT_TRUE(code) << "still running with DISPLAY=" << display;
        EXPECT_NE(*code, 0);
        EXPECT_NE(agent.output().find("display"), std::string::npos) << agent.output();
    }
    // A bad command line is answered as such, display or not, naming what
    // is wrong or missing.
    ::unsetenv(platform::HELPER_TOKEN_VARIABLE);
    const struct {
        std::vector<std::string> args;
        const char* named;
    } bad_lines[] = {
        {{"--bogus"}, "--bogus"},
        {{"--helper", "40000"}, platform::HELPER_TOKEN_VARIABLE},  // the token neither given nor in the environment
    };
    for (const auto& c : bad_lines) {
        SCOPED_TRACE(c.args[0]);
        ChildProcess bad(ORVANE_AGENT_BIN, c.args, {{"DISPLAY", ""}}, dir / "bad.txt");
        const auto code = bad.wait_exit(5);
        ASSERT_TRUE(code);
        EXPECT_NE(*code, 0);
        EXPECT_NE(bad.output().find(c.named), std::string::npos) << bad.output();
    }
}

}  // namespace
}  // namespace orvane::test
