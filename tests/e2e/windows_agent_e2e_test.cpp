// The Windows agent (OrvaneRemoteAgent.exe) run by Wine on a private Xvfb
// desktop and driven over TLS by the viewers' client running natively; the
// X server's pixels, xdotool and xclip are the truth.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <regex>

#include "agent_checks.h"
#include "agent_process.h"
#include "e2e_util.h"
#include "orvane/video_decoder.h"
#include "orvane/tlsutil.h"
#include "test_support.h"
#include "test_viewer.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

const UnderWine WINE{ORVANE_WINE, ORVANE_WINESERVER, ORVANE_WINDOWS_AGENT_EXE, ORVANE_WINE_PREFIX};

class WindowsAgentE2E : public PaintedDesktopTest {
protected:
    void SetUp() override {
        agent = std::make_unique<AgentProcess>(dir.path(), xvfb->name(), WINE);
        // The Windows user's desktop outlives the test: start with no inbox.
        std::filesystem::remove_all(inbox());
        write_file(dir / "agent_password.txt", "e2e-password");
        agent->start();
    }
    std::filesystem::path inbox() const { return agent->home() / "Desktop" / "Orvane Remote Files"; }

    TempDir dir;
    std::unique_ptr<AgentProcess> agent;
};

// An agent's start-up output with what differs from one start to the next
// (times, device ID, fingerprint, port) replaced by names.
std::string start_up_form(const std::string& text, const AgentProcess& agent) {
    std::string form = std::regex_replace(text, std::regex("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "), "$1TIME ");
    const auto replace = [&form](const std::string& value, const std::string& name) {
        for (auto at = form.find(value); at != std::string::npos; at = form.find(value, at + name.size()))
            form.replace(at, value.size(), name);
    };
    replace(read_file(agent.dir() / "agent_id.txt"), "ID");
    replace(fingerprint_of_cert_file(agent.dir() / "agent_cert.pem"), "FINGERPRINT");
    replace(std::to_string(agent.port()), "PORT");
    return form;
}

TEST_F(WindowsAgentE2E, StartsLikeTheLinuxAgentWithItsFilesBesideTheProgram) {
    for (const char* file : {"agent_id.txt", "agent_cert.pem", "agent_key.pem", "agent.log"})
        EXPECT_TRUE(std::filesystem::exists(dir / file)) << file;
    TempDir linux_dir;
    AgentProcess linux_agent(linux_dir.path(), xvfb->name());
    write_file(linux_dir / "agent_password.txt", "e2e-password");
    linux_agent.start();

    const std::string form = start_up_form(agent->output(), *agent);
    EXPECT_EQ(form, start_up_form(linux_agent.output(), linux_agent));
    EXPECT_EQ(start_up_form(read_file(dir / "agent.log"), *agent), form);
    EXPECT_NE(form.find("TIME device ID: ID\n"), std::string::npos) << form;
}

TEST_F(WindowsAgentE2E, PictureMatchesTheDisplayAndANewWindowArrivesAsARectangle) {
    Viewer v = login_password(*agent, "e2e-password");
    EXPECT_EQ(v.info.w, 1920);
    EXPECT_EQ(v.info.h, 1080);
    check_picture_and_new_window(v, xvfb->name());
}

// The Windows build's own x264 and FFmpeg: an H.264 stream of the display.
TEST_F(WindowsAgentE2E, StreamsTheDisplayAsH264) {
    Viewer v = login_password(*agent, "e2e-password");
    v.send(ev_settings(90, 1.0, 30, true, "h264"));
    H264Decoder decoder;
    std::optional<double> quality;
    v.wait_for([&](const Message& m) {
        if (m.type != MSG_VIDEO) return false;
        const VideoHeader header = parse_video_header(m.payload);
        EXPECT_EQ(header.w, 1920);
        decoder.decode(m.payload.data() + VIDEO_HEADER_SIZE, m.payload.size() - VIDEO_HEADER_SIZE,
                       [&](RgbPicture& picture) { quality = psnr(picture, grab_root(xvfb->name())); });
        return quality && *quality >= 35.0;  // sharper with each picture of a still screen
    }, 20);
    ASSERT_TRUE(quality) << "no H.264 picture";
    EXPECT_GE(*quality, 35.0);
}

// What Wine's EnumDisplayMonitors reports for the X screen, and the
// capture of a chosen monitor and of all of them by rectangle.
TEST_F(WindowsAgentE2E, ListsTheMonitorsAndCapturesTheChosenRectangle) {
    Viewer v = login_password(*agent, "e2e-password");
    ASSERT_TRUE(v.info.has_feature(FEATURE_MONITORS));
    ASSERT_FALSE(v.info.monitors.empty());
    for (const MonitorEntry& m : v.info.monitors)
        std::cout << "Wine reports monitor " << m.index << ": " << m.w << "x" << m.h << "+" << m.x << "+" << m.y
                  << (m.primary ? " primary" : "") << " \"" << m.name << "\"\n";
    const MonitorEntry& first = v.info.monitors[0];
    EXPECT_EQ(std::count_if(v.info.monitors.begin(), v.info.monitors.end(), [](const auto& m) { return m.primary; }), 1);
    EXPECT_EQ(first.name.rfind("\\\\.\\DISPLAY", 0), 0u) << first.name;

    for (const json& choice : {json(0), json("all")}) {
        SCOPED_TRACE(choice.dump());
        json settings = ev_settings(90, 1.0, 20, true, "jpeg");
        settings["monitor"] = choice;
        v.send(settings);
        std::optional<MonitorShown> shown;
        v.wait_for([&](const Message& m) {
            if (m.type == MSG_MONITOR_SHOWN) shown = parse_monitor_shown(parse_json(m.payload.data(), m.payload.size()));
            return shown.has_value();
        }, 10);
        ASSERT_TRUE(shown);
        const MonitorBox box = bounding_box(v.info.monitors);
        const MonitorBox expected = choice.is_string() ? box : MonitorBox{first.x, first.y, first.w, first.h};
        EXPECT_EQ((MonitorBox{shown->x, shown->y, shown->w, shown->h}), expected);
        const auto picture = v.next_picture(10);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, shown->w);
        EXPECT_EQ(picture->height, shown->h);
        if (shown->x == 0 && shown->y == 0 && shown->w == 1920 && shown->h == 1080) {
            EXPECT_GE(psnr(*picture, grab_root(xvfb->name())), 30.0);
        }
    }
}

// Wine hands injected input to Windows windows only, so a Windows window
// records what arrives; the pointer itself is the X server's.
TEST_F(WindowsAgentE2E, MoveAndClickLandWhereThePointerIsAndKeysAreTyped) {
    Viewer v = login_password(*agent, "e2e-password");
    ChildProcess probe(WINE.wine, {ORVANE_INPUT_PROBE, "40", "40", "400", "300"}, agent->environment(),
                       dir / "probe.txt");
    ASSERT_TRUE(probe.wait_for_output("ready\n", 60)) << probe.output();

    v.send(ev_move(100.0 / 1920, 120.0 / 1080));
    EXPECT_TRUE(eventually([&] {
        return run_on_display(xvfb->name(), {"xdotool", "getmouselocation"}).out.find("x:100 y:120 ") == 0;
    }));
    v.send(ev_button(true, 100.0 / 1920, 120.0 / 1080, 0));
    v.send(ev_button(false, 100.0 / 1920, 120.0 / 1080, 0));
    EXPECT_TRUE(probe.wait_for_output("left 100 120\n", 10)) << probe.output();

    // Pressed in order, released in reverse: a letter, Enter, Shift+1.
    for (const std::vector<int>& vks : std::vector<std::vector<int>>{{'A'}, {0x0D}, {0xA0, '1'}}) {
        for (int vk : vks) v.send(ev_key(true, vk));
        for (auto it = vks.rbegin(); it != vks.rend(); ++it) v.send(ev_key(false, *it));
    }
    EXPECT_TRUE(probe.wait_for_output("char 97\nchar 13\nchar 33\n", 10)) << probe.output();
}

TEST_F(WindowsAgentE2E, ClipboardTravelsBothWays) {
    Viewer v = login_password(*agent, "e2e-password");
    check_clipboard_both_ways(v, xvfb->name(), 256 * 1024);
}

TEST_F(WindowsAgentE2E, FilesEachWayIntoTheWindowsInboxAndTicketAfterRestart) {
    Viewer v = login_password(*agent, "e2e-password");
    // Wine's Z: drive is the Linux file system's root.
    const std::string served(300000, 'z');
    write_file(dir / "served.bin", served);
    check_files_each_way(v, inbox(), "Z:" + (dir / "served.bin").string(), served, dir / "downloads");
    check_ticket_after_restart(*agent, v);
}

// Windows hands a program's arguments over in the ANSI code page unless it
// asks for the Unicode command line; the viewer sends the password's UTF-8.
TEST_F(WindowsAgentE2E, APasswordGivenOnTheCommandLineKeepsItsCharacters) {
    const std::string password = "p\xC3\xA4ssw\xC3\xB6rd \xE2\x9C\x93";  // "pässwörd ✓"
    std::filesystem::remove(dir / "agent_password.txt");  // the file would take precedence
    agent->start(password);
    EXPECT_EQ(login_password(*agent, password).info.w, 1920);
}

// Wine's terminal services show no message box (WTSSendMessageW fails), so
// an access request finds nobody to accept it and is rejected at once.
TEST_F(WindowsAgentE2E, AnAccessRequestIsRejectedWhereNoBoxCanBeShown) {
    try {
        login(*agent, Credentials{});
        FAIL() << "admitted without an answer";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "access was rejected");
    }
    EXPECT_NE(agent->output().find("prompt answer: 0\n"), std::string::npos) << agent->output();
}

// Wine turns a SIGINT of the Windows program's process into the console's
// Ctrl+C, which reaches the agent's console control handler.
TEST_F(WindowsAgentE2E, TheConsolesCtrlCStopsTheAgentWithStatusZero) {
    Viewer v = login_password(*agent, "e2e-password");
    check_stops_on_signal(*agent, v, SIGINT);
}

}  // namespace
}  // namespace orvane::test
