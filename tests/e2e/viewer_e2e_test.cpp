// The real viewer and the real agent on two private X desktops, the viewer
// worked as a person would (xdotool keys and clicks), the agent's desktop
// and the viewer's window read back as the truth.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "agent_process.h"
#include "child_process.h"
#include "e2e_util.h"
#include "framing_proxy.h"
#include "relay_process.h"
#include "orvane/agent/image.h"
#include "test_support.h"
#include "viewer_process.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {
// AddressSanitizer builds, where programs run several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

namespace {

using namespace std::chrono_literals;

const char* MAIN_TITLE = "^Orvane Remote Desktop$";
const char* SESSION_TITLE = "^Orvane Remote Desktop - ";

// Where the remote picture sits in the viewer's window: the bounding box of
// the pattern's colours (green 0x30, blue 0x70) that paint_root fills the
// agent's desktop with.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < left; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Box pattern_box(const RgbPicture& shot) {
    Box b;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const std::uint8_t* p = shot.row(y) + x * 3;
            if (std::abs(p[1] - 0x30) < 24 && std::abs(p[2] - 0x70) < 24) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
    return b;
}

// Whether two grabs of a display hold the same pixels in `g`'s rectangle.
bool same_area(const RgbPicture& a, const RgbPicture& b, const WindowGeometry& g) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = std::max(0, g.y); y < std::min(a.height, g.y + g.h); ++y) {
        const int left = std::max(0, g.x), right = std::min(a.width, g.x + g.w);
        if (right > left && std::memcmp(a.row(y) + left * 3, b.row(y) + left * 3, (right - left) * 3) != 0)
            return false;
    }
    return true;
}

// Waits until `g`'s rectangle of the display shows something other than
// `before` and has stopped changing (two grabs in a row alike).
bool area_changes_from(const std::string& display, const RgbPicture& before, const WindowGeometry& g) {
    RgbPicture last = before;
    bool changed = false;
    return eventually([&] {
        RgbPicture now = grab_root(display);
        const bool settled = changed && same_area(now, last, g);
        changed = changed || !same_area(now, before, g);
        last = std::move(now);
        return settled;
    }, 10s);
}

// Waits until `g`'s rectangle of the display has kept the same pixels for
// longer than the status line's once-a-second statistics take to change;
// returns that grab, or nothing when the area never settles.
std::optional<RgbPicture> area_settled(const std::string& display, const WindowGeometry& g) {
    RgbPicture last = grab_root(display);
    auto unchanged_since = std::chrono::steady_clock::now();
    const bool settled = eventually([&] {
        RgbPicture now = grab_root(display);
        if (!same_area(now, last, g)) {
            last = std::move(now);
            unchanged_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - unchanged_since > 2500ms;
    }, 30s);
    if (!settled) return std::nullopt;
    return last;
}

// Saves a picture of the window into $ORVANE_E2E_SHOTS/{name}.png when that
// folder is set (scripts/screenshots.sh uses these for the documentation).
void shot(const Desk& desk, const std::string& window, const std::string& name) {
    const char* folder = std::getenv("ORVANE_E2E_SHOTS");
    if (!folder || !*folder) return;
    run_on_display(desk.display(), {"import", "-window", window, std::string(folder) + "/" + name + ".png"});
}

// The toolbar's buttons, from the session window's right edge inwards.
void press_toolbar_button(const Desk& desk, const std::string& session, int from_right) {
    const WindowGeometry g = desk.geometry(session);
    desk.click(g.x + g.w - from_right, g.y + 12);
}
constexpr int SEND_FILES = 229, REMOTE_FILES = 138;
// The quality drop-down, from the session window's left edge.
constexpr int QUALITY_BOX = 95, MEDIUM_ENTRY = 22;

class ViewerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        paint_root(remote.name());
        std::filesystem::create_directories(dir / "agent");
        agent = std::make_unique<AgentProcess>(dir / "agent", remote.name());
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        open_to_desk_user(dir / "agent", *agent);
        write_file(dir / "agent" / "agent_password.txt", "e2e-password");
        agent->start();
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(agent->port()); }

    // Starts the viewer with the target typed in, enters the password,
    // presses Return and trusts the agent on first use.
    std::string connect_with(const std::string& password, bool accept_on_agent = false) {
        return connect_to(target(), password, accept_on_agent);
    }

    std::string connect_to(const std::string& where, const std::string& password, bool accept_on_agent = false) {
        viewer = std::make_unique<ViewerProcess>(dir / "viewer-home", local.name(), std::vector<std::string>{where});
        const auto main = local_desk.find_window(MAIN_TITLE);
        EXPECT_TRUE(main) << viewer->output();
        if (!main) return {};
        local_desk.focus(*main);
        local_desk.xdotool({"key", "Tab"});  // from the target box to the password field
        if (!password.empty()) local_desk.xdotool({"type", "--delay", "20", password});
        shot(local_desk, *main, "main-window");
        local_desk.xdotool({"key", "Return"});

        const auto question = local_desk.find_window("^Verify device identity$");
        EXPECT_TRUE(question);
        if (!question) return {};
        local_desk.focus(*question);
        local_desk.xdotool({"key", "Return"});  // Yes

        if (accept_on_agent) {
            const auto prompt = remote_desk.find_window("Incoming connection");
            EXPECT_TRUE(prompt);
            if (prompt) accept_prompt(remote_desk.display(), *prompt);
        }
        const auto session = local_desk.find_window(SESSION_TITLE, 30);
        EXPECT_TRUE(session) << viewer->output();
        return session.value_or("");
    }

    // Waits until the viewer's window shows the remote picture, as sharp as
    // the tests ask for and no longer changing (the sharp pass has come).
    Box wait_for_picture() {
        Box box;
        RgbPicture last;
        EXPECT_TRUE(eventually([&] {
            RgbPicture now = grab_root(local.name());
            box = pattern_box(now);
            const bool settled = !box.empty() && box.width() > 600 && shown_quality(box) >= 30 &&
                                 same_area(now, last, {box.left, box.top, box.width(), box.height()});
            last = std::move(now);
            return settled;
        }, 20s));
        return box;
    }

    // The viewer's picture at `box`, scaled back to the agent's size.
    RgbPicture shown_back(const Box& box) {
        const RgbPicture screen = grab_root(local.name());
        RgbPicture shown;
        shown.resize(box.width(), box.height());
        for (int y = 0; y < box.height(); ++y)
            std::memcpy(shown.row(y), screen.row(box.top + y) + box.left * 3, shown.stride());
        RgbPicture back;
        agent::LanczosScaler().scale(shown, 1920, 1080, back);
        return back;
    }

    // PSNR of the viewer's picture at `box`, scaled back to the agent's
    // size, against the agent's desktop.
    double shown_quality(const Box& box) { return psnr(shown_back(box), grab_root(remote.name())); }

    // Connects through `proxy`, waits for the picture and picks "Medium";
    // the session window, and where the picture sits in it.
    std::pair<std::string, Box> connect_with_medium(const FramingProxy& proxy) {
        const std::string session = connect_to("127.0.0.1:" + std::to_string(proxy.port()), "e2e-password");
        if (session.empty()) return {};
        const Box box = wait_for_picture();
        if (box.empty()) return {};
        choose_medium(session, proxy);
        return {session, box};
    }

    // Picks "Medium" (H.264) in the quality drop-down, the entry below
    // "High", and waits for the settings it sends.
    void choose_medium(const std::string& session, const FramingProxy& proxy) {
        const WindowGeometry g = local_desk.geometry(session);
        const RgbPicture closed = grab_root(local.name());
        local_desk.click(g.x + QUALITY_BOX, g.y + 12);
        const WindowGeometry list{g.x + QUALITY_BOX - 20, g.y + 12 + MEDIUM_ENTRY - 6, 40, 12};
        ASSERT_TRUE(area_changes_from(local.name(), closed, list)) << "the list did not drop down";
        local_desk.click(g.x + QUALITY_BOX, g.y + 12 + MEDIUM_ENTRY);
        ASSERT_TRUE(eventually([&] {
            const json s = proxy.last_event("settings");
            return s.is_object() && s.value("quality", 0) == 75;
        }, 10s)) << proxy.last_event("settings").dump();
    }

    // "Send files...": the file chooser takes a typed path. True when the
    // file arrived whole in the agent's inbox.
    bool send_file_with_toolbar(const std::string& session) {
        write_file(dir / "to-remote.txt", "sent from the viewer");
        press_toolbar_button(local_desk, session, SEND_FILES);
        const auto chooser = local_desk.find_window("^Send files to the remote desktop$");
        if (!chooser) return false;
        local_desk.focus(*chooser);
        local_desk.xdotool({"type", "--delay", "10", (dir / "to-remote.txt").string()});
        local_desk.xdotool({"key", "Return"});
        const auto inbox = expected_inbox(*agent, remote.name());
        return eventually([&] { return read_file(inbox / "to-remote.txt") == "sent from the viewer"; }, 10s);
    }

    Xvfb remote{{}, std::chrono::seconds(20), desk_user()}, local;
    Desk remote_desk{remote.name()}, local_desk{local.name()};
    TempDir dir;
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<ViewerProcess> viewer;
};

TEST_F(ViewerE2E, ConnectsShowsTheDesktopAndSendsPointerKeysAndClipboard) {
    const std::string session = connect_with("e2e-password");
    ASSERT_FALSE(session.empty());
    EXPECT_NE(read_file(dir / "viewer-home" / ".orvane_remote_pins.json").find(target()), std::string::npos);
    EXPECT_NE(read_file(dir / "viewer-home" / ".orvane_remote_hosts.json").find(target()), std::string::npos);

    // The picture: the viewer's canvas scaled back to the agent's size.
    const Box box = wait_for_picture();
    ASSERT_FALSE(box.empty());
    shot(local_desk, session, "session-window");
    const double quality = shown_quality(box);
    std::cout << "picture PSNR after scaling back: " << quality << " dB\n";
    EXPECT_GE(quality, 30.0) << "picture at " << box.left << "," << box.top << " " << box.width() << "x"
                             << box.height();

    // A click at a point of the picture lands at the same point of the desktop.
    EventWindow keys(remote.name(), 50, 50, 300, 200, KeyPressMask);
    keys.focus();
    local_desk.focus(session);
    const int px = box.left + box.width() * 3 / 4, py = box.top + box.height() / 2;
    local_desk.click(px, py);
    EXPECT_TRUE(eventually([&] {
        const std::string where = remote_desk.xdotool({"getmouselocation", "--shell"});
        const int x = std::atoi(where.c_str() + where.find("X=") + 2);
        const int y = std::atoi(where.c_str() + where.find("Y=") + 2);
        return std::abs(x - 1440) <= 4 && std::abs(y - 540) <= 4;
    }, 5s)) << remote_desk.xdotool({"getmouselocation"});

    // Keys, with Shift and Ctrl held, Return and an F-key.
    const struct {
        const char* keys;
        KeySym expected;
        unsigned int held;
    } strokes[] = {{"a", XK_a, 0},           {"shift+1", XK_exclam, 0}, {"ctrl+b", XK_b, ControlMask},
                   {"Return", XK_Return, 0}, {"F5", XK_F5, 0}};
    for (const auto& s : strokes) {
        local_desk.xdotool({"key", s.keys});
        EXPECT_TRUE(keys.wait_for(key_press_of(s.expected, s.held))) << s.keys;
    }

    // The clipboard, both ways.
    run_on_display(remote.name(), {"xclip", "-selection", "clipboard", "-i"}, "copied over there");
    EXPECT_TRUE(eventually([&] {
        return run_on_display(local.name(), {"xclip", "-o", "-selection", "clipboard"}).out == "copied over there";
    }, 10s));
    run_on_display(local.name(), {"xclip", "-selection", "clipboard", "-i"}, "copied over here");
    EXPECT_TRUE(eventually([&] {
        return run_on_display(remote.name(), {"xclip", "-o", "-selection", "clipboard"}).out == "copied over here";
    }, 10s));
}

TEST_F(ViewerE2E, MediumStreamsVideoAndABrokenPacketIsMendedByAKeyFrame) {
    FramingProxy proxy(agent->port());
    const auto connected = connect_with_medium(proxy);
    const std::string& session = connected.first;
    const Box& box = connected.second;
    ASSERT_FALSE(session.empty() || box.empty() || HasFatalFailure());
    const json settings = proxy.last_event("settings");
    EXPECT_EQ(settings.value("fps", 0), 30);
    EXPECT_EQ(settings.value("codec", ""), "h264");
    EXPECT_EQ(settings.value("sharp", false), true);
    shot(local_desk, session, "session-window-medium");

    // A window opens on the agent's desktop; the first packet that shows it
    // is broken on the way.
    const int key_frames = proxy.key_frames();
    proxy.break_next_video_packet();
    EventWindow window(remote.name(), 300, 200, 1000, 600, NoEventMask, 0xC02020);
    ASSERT_TRUE(eventually([&] { return proxy.broke_one(); }, 10s));
    EXPECT_TRUE(eventually([&] { return proxy.last_event("key").is_object(); }, 10s)) << "the viewer asks for a key frame";
    EXPECT_TRUE(eventually([&] { return proxy.key_frames() > key_frames; }, 10s)) << "the agent sends one";
    double quality = 0;
    EXPECT_TRUE(eventually([&] { return (quality = shown_quality(box)) >= 30; }, 10s))
        << "the viewer shows the desktop again, window included: " << quality << " dB";
    shot(local_desk, session, "session-window-mended");
}

// PSNR of `area` of two pictures of the same size.
double area_psnr(const RgbPicture& a, const RgbPicture& b, const agent::Rect& area) {
    return psnr(agent::crop(a, area), agent::crop(b, area));
}

// The "Fit to window" box, from the session window's left edge: unticked,
// the picture is shown at its own size from its top-left corner.
constexpr int FIT_BOX = 300;

RgbPicture crop_area(const RgbPicture& p, int x, int y, int w, int h) {
    RgbPicture out;
    out.resize(w, h);
    for (int r = 0; r < h; ++r) std::memcpy(out.row(r), p.row(y + r) + x * 3, out.stride());
    return out;
}

// Where `area` of `remote` sits, pixel for pixel, in `local`: the offset at
// which its busiest row is found and then every one of its rows.
std::optional<std::pair<int, int>> find_exact(const RgbPicture& local, const RgbPicture& remote,
                                              const WindowGeometry& area) {
    int busiest = area.y, most = -1;
    for (int y = area.y; y < area.y + area.h; ++y) {
        int changes = 0;
        for (int x = area.x + 1; x < area.x + area.w; ++x)
            changes += std::memcmp(remote.row(y) + x * 3, remote.row(y) + (x - 1) * 3, 3) != 0;
        if (changes > most) most = changes, busiest = y;
    }
    const std::size_t bytes = static_cast<std::size_t>(area.w) * 3;
    const std::uint8_t* want = remote.row(busiest) + area.x * 3;
    for (int y = 0; y + area.h <= local.height; ++y)
        for (int x = 0; x + area.w <= local.width; ++x) {
            if (std::memcmp(local.row(y + busiest - area.y) + x * 3, want, bytes) != 0) continue;
            bool all = true;
            for (int r = 0; r < area.h && all; ++r)
                all = std::memcmp(local.row(y + r) + x * 3, remote.row(area.y + r) + area.x * 3, bytes) == 0;
            if (all) return std::pair{x - area.x, y - area.y};
        }
    return std::nullopt;
}

// Typing into a terminal on the agent's desktop while the viewer streams
// H.264: each key goes out as a rectangle over the video, and what the
// viewer shows is the terminal with the text typed. Fitted to the window
// (scaled video) the rectangles are JPEG; at the picture's own size they
// are lossless updates.
TEST_F(ViewerE2E, TextTypedIntoATerminalShowsUnderVideo) {
    FramingProxy proxy(agent->port());
    const auto connected = connect_with_medium(proxy);
    const std::string& session = connected.first;
    const Box& box = connected.second;
    ASSERT_FALSE(session.empty() || box.empty() || HasFatalFailure());
    EXPECT_EQ(proxy.last_event("settings").value("video_rects", json()), "lossless")
        << "the agent offers rectangles, and lossless updates";

    // The terminal's first line, where the text goes: 26 cells of xterm's
    // 6x13 font inside its border of 2.
    const agent::Rect line{200, 200, 200 + 6 * 26 + 4, 200 + 13 + 4};
    ChildProcess xterm("/usr/bin/xterm",
                       {"-title", "e2e-terminal", "-geometry", "60x8+200+200", "-bg", "black", "-fg", "white",
                        "+sb", "-e", "cat"},
                       {{"DISPLAY", remote.name()}}, dir / "xterm.txt");
    const auto terminal = remote_desk.find_window("^e2e-terminal$");
    ASSERT_TRUE(terminal) << xterm.output();
    remote_desk.focus(*terminal);
    ASSERT_TRUE(area_settled(local.name(), local_desk.geometry(session)));
    const RgbPicture before = grab_root(remote.name());
    const int rects = proxy.rects(), packets = proxy.video_packets();

    // Typed in the viewer's window, as a person would, at about 8 keys a second.
    local_desk.focus(session);
    local_desk.xdotool({"type", "--delay", "120", "typed under video 0123"});
    const auto shown = area_settled(local.name(), local_desk.geometry(session));
    ASSERT_TRUE(shown);
    const RgbPicture after = grab_root(remote.name());
    ASSERT_LT(area_psnr(before, after, line), 30) << "the text did not reach the terminal";
    EXPECT_GE(proxy.rects() - rects, 10) << "the keys went out as rectangles";
    std::cout << "while typing: " << proxy.rects() - rects << " rectangles, " << proxy.video_packets() - packets
              << " video packets\n";

    // The viewer shows the terminal with the text, not without it: its
    // picture against the agent's desktop brought to the size shown (the
    // video's own scale), on the terminal's first line.
    const RgbPicture screen = grab_root(local.name());
    const RgbPicture shown_picture = agent::crop(screen, {box.left, box.top, box.right + 1, box.bottom + 1});
    const auto at_shown_size = [&](const RgbPicture& desktop) {
        RgbPicture small;
        agent::BoxScaler().scale(desktop, box.width(), box.height(), small);
        return small;
    };
    const double fx = box.width() / 1920.0, fy = box.height() / 1080.0;
    const agent::Rect shown_line{static_cast<int>(line.left * fx), static_cast<int>(line.top * fy),
                                 static_cast<int>(line.right * fx), static_cast<int>(line.bottom * fy)};
    const double with_text = area_psnr(shown_picture, at_shown_size(after), shown_line);
    const double without = area_psnr(shown_picture, at_shown_size(before), shown_line);
    std::cout << "terminal line PSNR against the agent's: " << with_text << " dB (without the text: " << without
              << " dB)\n";
    EXPECT_GE(with_text, 30.0);
    EXPECT_GT(with_text, without + 10);
    EXPECT_GE(shown_quality(box), 30.0);

    // At its own size the keys go out as lossless updates, not JPEG. (The
    // line is not compared pixel for pixel: the cells around each key are
    // the H.264 picture's.)
    const WindowGeometry g = local_desk.geometry(session);
    local_desk.click(g.x + FIT_BOX, g.y + 12);
    ASSERT_TRUE(eventually([&] { return proxy.last_event("settings").value("scale", 0.0) == 1.0; }, 10s));
    ASSERT_TRUE(area_settled(local.name(), local_desk.geometry(session)));
    const int updates = proxy.lossless_updates(), jpeg_rects = proxy.rects();
    // On the terminal, whatever the toolbar's height: the canvas takes the keys.
    local_desk.click(g.x + 300, g.y + 290);
    local_desk.xdotool({"type", "--delay", "120", " and exact"});
    ASSERT_TRUE(area_settled(local.name(), local_desk.geometry(session)));
    EXPECT_LT(area_psnr(after, grab_root(remote.name()), {line.left, line.top, line.left + 6 * 60 + 4, line.bottom}),
              30)
        << "the keys did not reach the terminal";
    // A slow agent (a sanitizer build) may fold several keys into one update.
    EXPECT_GE(proxy.lossless_updates() - updates, 1) << "the keys went out as lossless updates";
    EXPECT_EQ(proxy.rects(), jpeg_rects) << "and not as JPEG rectangles";
    std::cout << "typed at its own size: " << proxy.lossless_updates() - updates << " lossless updates\n";
}

// The browser's first row from its window's top edge, and its "Download"
// button from the bottom-right corner.
constexpr int FIRST_ROW = 42;
constexpr std::pair<int, int> DOWNLOAD_BUTTON{137, 18};

TEST_F(ViewerE2E, FilesGoBothWaysThroughTheToolbarAndTheBrowser) {
    FramingProxy proxy(agent->port());  // shows when a listing reaches the viewer
    const std::string session = connect_to("127.0.0.1:" + std::to_string(proxy.port()), "e2e-password");
    ASSERT_FALSE(session.empty());
    wait_for_picture();
    EXPECT_TRUE(send_file_with_toolbar(session));

    // "Remote files...": the top list, then folder after folder down to the
    // agent's desktop (found by typing the start of a row, as in any list),
    // then "Download".
    write_file(agent->home() / "Desktop" / "from-remote.txt", "sent from the agent");
    press_toolbar_button(local_desk, session, REMOTE_FILES);
    // (A sanitizer build under a loaded gate has taken over 20 s to open it.)
    const auto browser = local_desk.find_window("^Remote files$", SANITIZED_BUILD ? 60 : 20);
    ASSERT_TRUE(browser);
    const WindowGeometry g = local_desk.geometry(*browser);
    // A listing is on the screen once it has passed the proxy and the list
    // has been redrawn with it (the label above it says "Loading..." before).
    const WindowGeometry list{g.x + 10, g.y + FIRST_ROW - 4, g.w - 20, g.h - FIRST_ROW - 45};
    const auto wait_for_listing = [&](int listings_before, const RgbPicture& before) {
        ASSERT_TRUE(eventually([&] { return proxy.listings() > listings_before; }, 10s)) << "no listing came";
        ASSERT_TRUE(area_changes_from(local.name(), before, list)) << "the listing was not shown";
    };
    // The first listing fills a list that opens empty (white).
    RgbPicture empty_list = grab_root(local.name());
    for (int y = std::max(0, list.y); y < std::min(empty_list.height, list.y + list.h); ++y) {
        const int left = std::max(0, list.x), right = std::min(empty_list.width, list.x + list.w);
        if (right > left) std::fill(empty_list.row(y) + left * 3, empty_list.row(y) + right * 3, 0xFF);
    }
    wait_for_listing(0, empty_list);
    shot(local_desk, *browser, "browser-top");
    local_desk.click(g.x + 60, g.y + FIRST_ROW);  // the list takes the keyboard
    // A list adds what is typed within its type-ahead interval (400 ms) to
    // the text it searches for: a new search starts after a pause.
    const auto select_row = [&](const std::string& row_start) {
        std::this_thread::sleep_for(500ms);
        local_desk.xdotool({"type", "--delay", "15", row_start});
    };
    const auto open = [&](const std::string& row_start) {
        select_row(row_start);
        const int listings = proxy.listings();
        const RgbPicture before = grab_root(local.name());
        local_desk.xdotool({"key", "Return"});
        wait_for_listing(listings, before);
    };
    open("[ /");
    for (const auto& part : std::filesystem::relative(agent->home() / "Desktop", "/"))
        open("[ " + part.string());
    shot(local_desk, *browser, "browser-desktop");
    select_row("from-remote");
    local_desk.click(g.x + g.w - DOWNLOAD_BUTTON.first, g.y + g.h - DOWNLOAD_BUTTON.second);
    const auto downloaded = dir / "viewer-home" / "Downloads" / "Orvane Remote" / "from-remote.txt";
    EXPECT_TRUE(eventually([&] { return read_file(downloaded) == "sent from the agent"; }, 10s));
}

// Paints the agent's whole desktop one colour.
void paint_solid(const std::string& display, const char* colour) {
    run_on_display(display, {"xsetroot", "-solid", colour});
}

// True when the viewer's window shows mostly `rgb` inside the picture.
bool shows_colour(const std::string& display, int r, int g, int b) {
    const RgbPicture shot = grab_root(display);
    const std::uint8_t* p = shot.row(400) + 640 * 3;
    return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12;
}

// The agent registered with the real relay program, whose certificate comes
// from a test authority that the agent and the viewer trust through the
// standard OpenSSL environment.
class ViewerByIdE2E : public ViewerE2E {
protected:
    void SetUp() override {
        ViewerE2E::SetUp();
        authority = make_test_authority(dir.path());
        ::setenv("SSL_CERT_FILE", authority.ca_cert.c_str(), 1);
        relay = std::make_unique<RelayProcess>(dir.path(), authority, "e2e relay key");
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    // The operator types the agent's device ID with `relay_address` set in
    // the viewer's settings; returns the session window once the picture,
    // a click and a file went through the relay.
    std::string connect_by_id_through(const std::string& relay_address) {
        write_file(dir / "agent" / "agent_relay.txt", relay_address + "\n");
        write_file(dir / "agent" / "agent_relay_key.txt", "e2e relay key\n");
        agent->restart_on_same_port();
        EXPECT_TRUE(eventually([&] { return agent->output().find("registered with relay") != std::string::npos; }, 20s))
            << agent->output();
        const std::string id = read_file(dir / "agent" / "agent_id.txt");
        std::filesystem::create_directories(dir / "viewer-home");
        write_file(dir / "viewer-home" / ".orvane_remote_cfg.json",
                   json({{"relay", relay_address}, {"relay_key", "e2e relay key"}}).dump());

        const std::string session = connect_to(id, "e2e-password");
        if (session.empty()) return session;
        const Box box = wait_for_picture();
        EXPECT_FALSE(box.empty());
        EXPECT_GE(shown_quality(box), 30.0);
        EXPECT_NE(relay->output().find("joined viewer"), std::string::npos) << relay->output();

        local_desk.focus(session);
        local_desk.click(box.left + box.width() / 4, box.top + box.height() / 4);
        EXPECT_TRUE(eventually([&] {
            const std::string where = remote_desk.xdotool({"getmouselocation", "--shell"});
            const int x = std::atoi(where.c_str() + where.find("X=") + 2);
            const int y = std::atoi(where.c_str() + where.find("Y=") + 2);
            return std::abs(x - 480) <= 4 && std::abs(y - 270) <= 4;
        }, 5s)) << remote_desk.xdotool({"getmouselocation"});

        EXPECT_TRUE(send_file_with_toolbar(session));
        return session;
    }

    TestAuthority authority;
    std::unique_ptr<RelayProcess> relay;
};

TEST_F(ViewerByIdE2E, WorksThroughTheWssRelayAndComesBackByTicketAfterTheRelayRestarts) {
    const std::string session = connect_by_id_through(relay->wss_url());
    ASSERT_FALSE(session.empty());

    // Only the ticket can admit the viewer from now on.
    write_file(dir / "agent" / "agent_password.txt", "changed-password");
    relay->kill();
    EXPECT_TRUE(eventually([&] { return agent->output().find("relay connection lost (") != std::string::npos; }, 10s));
    relay->start();
    paint_solid(remote.name(), "#20c040");
    EXPECT_TRUE(eventually([&] { return shows_colour(local.name(), 0x20, 0xc0, 0x40); }, 90s))
        << "the session did not come back through the relay";
    EXPECT_NE(relay->output().find("joined viewer"), std::string::npos) << "the relay carries the new session";
    EXPECT_EQ(agent->output().find("access request"), std::string::npos);
    EXPECT_EQ(agent->output().find("wrong password"), std::string::npos) << agent->output();
}

TEST_F(ViewerByIdE2E, WorksThroughTheTcpRelay) {
    EXPECT_FALSE(connect_by_id_through(relay->tcp_address()).empty());
}

TEST_F(ViewerE2E, AfterTheAgentRestartsTheSessionComesBackWithoutAPrompt) {
    const std::string session = connect_with("e2e-password");
    ASSERT_FALSE(session.empty());
    wait_for_picture();
    // The password no longer admits anyone: only the ticket can.
    write_file(dir / "agent" / "agent_password.txt", "changed-password");

    // The toolbar's status says so at the first tick after the viewer
    // noticed; its statistics have stopped changing before the agent goes.
    const WindowGeometry window = local_desk.geometry(session);
    const WindowGeometry status{window.x, window.y, window.w, 30};
    const std::optional<RgbPicture> connected = area_settled(local.name(), status);
    ASSERT_TRUE(connected) << "the status line never settled";
    agent->kill();
    EXPECT_TRUE(area_changes_from(local.name(), *connected, status));
    shot(local_desk, session, "session-reconnecting");
    agent->restart_on_same_port();
    paint_solid(remote.name(), "#20c040");
    EXPECT_TRUE(eventually([&] { return shows_colour(local.name(), 0x20, 0xc0, 0x40); }, 20s))
        << "the picture did not come back after the restart";
    shot(local_desk, session, "session-reconnected");
    EXPECT_NE(agent->output().find("connected 127.0.0.1"), std::string::npos) << agent->output();
    EXPECT_EQ(agent->output().find("access request"), std::string::npos);
    EXPECT_EQ(agent->output().find("wrong password"), std::string::npos);
}

TEST_F(ViewerE2E, AnEmptyPasswordAsksThePersonAtTheAgent) {
    std::filesystem::remove(dir / "agent" / "agent_password.txt");
    const std::string session = connect_with("", /*accept_on_agent=*/true);
    ASSERT_FALSE(session.empty());
    EXPECT_NE(agent->output().find("access request from "), std::string::npos);
    paint_solid(remote.name(), "#c02040");
    EXPECT_TRUE(eventually([&] { return shows_colour(local.name(), 0xc0, 0x20, 0x40); }, 20s));
}


// ---- the lossless codec of "High" ---------------------------------------------

// A window on the agent's desktop that plays a moving pattern of smooth
// rings (many colours: the photographic kind) until it is stopped.
class MovingPattern {
public:
    MovingPattern(const std::string& display, int x, int y, int w, int h)
        : window_(display, x, y, w, h, NoEventMask), w_(w), h_(h), thread_([this] { play(); }) {}
    ~MovingPattern() { stop(); }
    void stop() {
        playing_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    void play() {
        Display* dpy = window_.display();
        std::vector<char> data(static_cast<std::size_t>(w_) * h_ * 4);
        XImage* image = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0, data.data(), w_,
                                     h_, 32, w_ * 4);
        GC gc = XCreateGC(dpy, window_.id(), 0, nullptr);
        for (int step = 0; playing_; ++step) {
            for (int y = 0; y < h_; ++y)
                for (int x = 0; x < w_; ++x) {
                    const double d = std::hypot(x - w_ / 2.0 - step % 60, y - h_ / 2.0) / 6.0;
                    auto* px = reinterpret_cast<std::uint8_t*>(data.data()) + (static_cast<std::size_t>(y) * w_ + x) * 4;
                    px[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(d + step * 0.3));
                    px[1] = static_cast<std::uint8_t>(x * 255 / w_);
                    px[2] = static_cast<std::uint8_t>(y * 255 / h_);
                }
            XPutImage(dpy, window_.id(), gc, image, 0, 0, 0, 0, w_, h_);
            XSync(dpy, False);
            std::this_thread::sleep_for(40ms);
        }
        XFreeGC(dpy, gc);
        image->data = nullptr;  // `data` owns the pixels
        XDestroyImage(image);
    }

    EventWindow window_;
    const int w_, h_;
    std::atomic<bool> playing_{true};
    std::thread thread_;
};

TEST_F(ViewerE2E, HighShowsAScrollingTerminalExactlyBesideAMovingPicture) {
    FramingProxy proxy(agent->port());
    const std::string session = connect_to("127.0.0.1:" + std::to_string(proxy.port()), "e2e-password");
    ASSERT_FALSE(session.empty());
    ASSERT_FALSE(wait_for_picture().empty());
    EXPECT_EQ(proxy.last_event("settings").value("codec", ""), "lossless") << "\"High\" asks for the lossless codec";
    const WindowGeometry g = local_desk.geometry(session);
    local_desk.click(g.x + FIT_BOX, g.y + 12);  // shown at its own size

    // A terminal that prints 300 lines, one every few milliseconds, then
    // waits; a moving picture beside it.
    ChildProcess xterm("/usr/bin/xterm",
                       {"-T", "lossless-term", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                        "i=0; while [ $i -lt 300 ]; do echo \"line $i of a scrolling terminal: $PATH\"; "
                        "i=$((i + 1)); sleep 0.005; done; exec sleep 600"},
                       {{"DISPLAY", remote.name()}}, dir / "xterm.txt");
    const auto term = remote_desk.find_window("^lossless-term$");
    ASSERT_TRUE(term) << xterm.output();
    const WindowGeometry t = remote_desk.geometry(*term);
    MovingPattern pattern(remote.name(), t.x + t.w + 20, 40, 320, 240);
    const WindowGeometry video{t.x + t.w + 20, 40, 320, 240};

    // Once the terminal is still, the viewer shows it exactly, while the
    // picture beside it keeps moving.
    const auto still = area_settled(remote.name(), t);
    ASSERT_TRUE(still) << "the terminal never stopped scrolling";
    EXPECT_GT(proxy.lossless_moves(), 0) << "the scrolling went as moves";
    std::optional<std::pair<int, int>> at;
    EXPECT_TRUE(eventually([&] { return (at = find_exact(grab_root(local.name()), *still, t)).has_value(); }, 15s))
        << "the viewer never showed the terminal exactly";
    ASSERT_TRUE(at);
    shot(local_desk, session, "session-window-lossless");

    double best = 0;
    for (int i = 0; i < 20 && best < 30; ++i) {
        const RgbPicture there = grab_root(remote.name()), here = grab_root(local.name());
        best = std::max(best, psnr(crop_area(here, video.x + at->first, video.y + at->second, video.w, video.h),
                                   crop_area(there, video.x, video.y, video.w, video.h)));
    }
    // Under a sanitizer agent and viewer run several times slower, and the
    // viewer's copy of a moving picture lags too far behind to compare live.
    if (!SANITIZED_BUILD) {
        EXPECT_GE(best, 30.0) << "the moving picture beside the terminal";
    }

    // Typed into the viewer, the text appears in the terminal, exactly.
    local_desk.focus(session);
    local_desk.click(t.x + at->first + t.w / 2, t.y + at->second + t.h / 2);
    local_desk.xdotool({"type", "--delay", "120", "typed over there"});
    std::optional<RgbPicture> typed;
    EXPECT_TRUE(eventually([&] {
        typed = area_settled(remote.name(), t);
        return typed && find_exact(grab_root(remote.name()), *still, t) != std::pair{0, 0};
    }, 20s)) << "the typing did not reach the terminal";
    ASSERT_TRUE(typed);
    EXPECT_TRUE(eventually([&] { return find_exact(grab_root(local.name()), *typed, t) == at; }, 15s))
        << "the viewer does not show the typed text exactly";

    // Still at last: the moving picture too is shown exactly.
    pattern.stop();
    const WindowGeometry both{0, 0, video.x + video.w, std::max(t.y + t.h, video.y + video.h)};
    const auto quiet = area_settled(remote.name(), both);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(eventually([&] { return find_exact(grab_root(local.name()), *quiet, both) == at; }, 15s))
        << "the still screen is not shown exactly";
}

}  // namespace
}  // namespace orvane::test
