// The viewer's rules that need no window and no connection: batching of
// outgoing events, where pictures are drawn, the quality presets, the file
// browser's paths and rows, and the small stores in the home folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/protocol.h"
#include "orvane/viewer/browser_logic.h"
#include "orvane/viewer/display.h"
#include "orvane/viewer/out_queue.h"
#include "orvane/viewer/quality.h"
#include "orvane/viewer/stores.h"
#include "test_support.h"

namespace orvane::viewer {
namespace {

using orvane::test::TempDir;

std::vector<std::string> kinds(const std::vector<OutItem>& items) {
    std::vector<std::string> out;
    for (const OutItem& i : items)
        out.push_back(i.kind == OutItem::Kind::raw ? "raw" : i.event.value("t", std::string("?")) +
                                                                 (i.is_move() ? std::to_string(i.event["x"].get<double>()) : ""));
    return out;
}

TEST(Sender, RunsOfMovesShrinkToTheirLastPosition) {
    std::vector<OutItem> batch = {OutItem::input(ev_move(0.1, 0)), OutItem::input(ev_move(0.2, 0)),
                                  OutItem::input(ev_button(true, 0.2, 0, 1)), OutItem::input(ev_move(0.3, 0)),
                                  OutItem::input(ev_move(0.4, 0))};
    bool ended = true;
    EXPECT_EQ(kinds(coalesce(batch, ended)),
              (std::vector<std::string>{"move0.200000", "down", "move0.400000"}));
    EXPECT_FALSE(ended);

    std::vector<OutItem> mixed = {OutItem::input(ev_move(0.1, 0)), OutItem::message(MSG_CLIP, Bytes{'a'}),
                                  OutItem::input(ev_move(0.2, 0)), OutItem::input(ev_key(true, 65)),
                                  OutItem::end_marker(), OutItem::input(ev_key(false, 65))};
    EXPECT_EQ(kinds(coalesce(mixed, ended)),
              (std::vector<std::string>{"move0.100000", "raw", "move0.200000", "kdown"}));
    EXPECT_TRUE(ended) << "the end marker stops the sender; nothing after it goes out";
}

TEST(Sender, QueueHandsOverEverythingWaitingAsOneBatch) {
    OutQueue q;
    for (int i = 0; i < 5; ++i) q.push(OutItem::input(ev_move(i / 10.0, 0)));
    EXPECT_EQ(q.next_batch().size(), 5u);
    EXPECT_EQ(q.size(), 0u);
}

TEST(Display, PictureIsFittedCentredOrShownWhole) {
    struct Case {
        int canvas_w, canvas_h, pic_w, pic_h;
        bool fit;
        int w, h, x, y, pct;
        bool resample;
        int scroll_w, scroll_h;
    } cases[] = {
        {960, 600, 1920, 1080, true, 960, 540, 0, 30, 50, true, 960, 600},
        {960, 600, 1920, 1080, false, 1920, 1080, 0, 0, 100, false, 1920, 1080},
        {1920, 1080, 960, 540, true, 1920, 1080, 0, 0, 200, true, 1920, 1080},  // small pictures grow
        {1281, 721, 1280, 720, true, 1281, 720, 0, 0, 100, false, 1281, 721},  // within 2 pixels: as it is
        {1200, 1000, 1920, 1080, true, 1200, 675, 0, 162, 62, true, 1200, 1000},
        {0, 0, 1920, 1080, true, 1, 1, 0, 0, 0, true, 1, 1},                     // not laid out yet
    };
    for (const Case& c : cases) {
        const Layout l = compute_layout(c.canvas_w, c.canvas_h, c.pic_w, c.pic_h, c.fit);
        SCOPED_TRACE(std::to_string(c.canvas_w) + "x" + std::to_string(c.canvas_h));
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
        EXPECT_EQ(l.x, c.x);
        EXPECT_EQ(l.y, c.y);
        EXPECT_EQ(l.scale_pct, c.pct);
        EXPECT_EQ(l.resample, c.resample);
        EXPECT_EQ(l.scroll_w, c.scroll_w);
        EXPECT_EQ(l.scroll_h, c.scroll_h);
    }
}

TEST(Display, BilinearWhileChangingLanczosOnceStill) {
    RedrawPolicy p;
    EXPECT_FALSE(p.want_unchanged(100)) << "nothing to sharpen before the first change";
    p.on_copied(true, 100);
    EXPECT_EQ(p.filter(100), Filter::bilinear);
    EXPECT_FALSE(p.want_unchanged(100.2));
    EXPECT_TRUE(p.want_unchanged(100.31));
    EXPECT_EQ(p.filter(100.31), Filter::lanczos);
    p.on_copied(false, 100.31);
    EXPECT_FALSE(p.want_unchanged(105)) << "the sharp pass runs once";
    p.restart(200);  // "Fit to window" toggled
    EXPECT_TRUE(p.want_unchanged(200.4));
}

TEST(Display, ConversionKeepsColoursAndScales) {
    RgbPicture in;
    in.resize(40, 20);
    for (std::size_t i = 0; i < in.pixels.size(); i += 3) {
        in.pixels[i] = 200;
        in.pixels[i + 1] = 100;
        in.pixels[i + 2] = 50;
    }
    Resampler r;
    for (auto [w, h, filter] : {std::tuple{40, 20, Filter::bilinear}, std::tuple{20, 10, Filter::bilinear},
                                std::tuple{60, 30, Filter::lanczos}}) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4, 0);
        r.to_display(in, w, h, filter, out.data(), w * 4);
        const std::uint8_t* mid = out.data() + (static_cast<std::size_t>(h / 2) * w + w / 2) * 4;
        EXPECT_NEAR(mid[0], 50, 2);  // B, G, R, 255 in memory
        EXPECT_NEAR(mid[1], 100, 2);
        EXPECT_NEAR(mid[2], 200, 2);
        EXPECT_EQ(mid[3], 255);
    }
}

TEST(Display, StatusTexts) {
    EXPECT_EQ(stats_text(30, 2048 * 10, 2.0, 50), "15 fps | 10 KB/s | view 50%");
    EXPECT_EQ(status_text("Connected", ""), "Connected  |  ");
    EXPECT_EQ(status_text("Reconnecting...", "1 fps | 0 KB/s | view 100%"),
              "Reconnecting...  |  1 fps | 0 KB/s | view 100%");
}

TEST(Quality, WantedScaleFollowsTheCanvas) {
    struct Case {
        bool fit;
        int w, h;
        double scale;
    } cases[] = {
        {false, 500, 500, 1.0},   {true, 40, 40, 1.0},      {true, 49, 900, 1.0},  {true, 960, 1080, 0.5},
        {true, 3000, 2000, 1.0},  {true, 100, 100, 0.25},   {true, 1920, 540, 0.5},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(_wanted_scale(c.fit, c.w, c.h, 1920, 1080), c.scale) << c.w << "x" << c.h;
}

TEST(Quality, PresetsChooseAmongTheOfferedCodecs) {
    using Offer = std::vector<Codec>;
    const struct {
        int preset;
        Offer offered;
        Codec chosen;
    } cases[] = {
        {0, {Codec::jpeg, Codec::h264, Codec::lossless}, Codec::lossless},  // "High": exact text first
        {1, {Codec::jpeg, Codec::h264, Codec::lossless}, Codec::h264},      // "Medium": video first
        {2, {Codec::jpeg, Codec::h264, Codec::lossless}, Codec::h264},
        {0, {Codec::jpeg, Codec::h264}, Codec::h264},                       // an agent of today
        {1, {Codec::jpeg, Codec::lossless}, Codec::lossless},               // beats JPEG at full scale
        {2, {Codec::jpeg, Codec::lossless}, Codec::jpeg},                   // "Low" scales down: JPEG
        {0, {Codec::jpeg}, Codec::jpeg},
    };
    for (const auto& c : cases) {
        const auto offered = [&](Codec codec) {
            return std::find(c.offered.begin(), c.offered.end(), codec) != c.offered.end();
        };
        EXPECT_EQ(preset_codec(PRESETS[static_cast<std::size_t>(c.preset)], offered), c.chosen)
            << PRESETS[static_cast<std::size_t>(c.preset)].name << " of " << c.offered.size();
    }
    // The lossless codec streams at the preset's own rate.
    EXPECT_EQ(settings_event(PRESETS[0], 1.0, Codec::lossless), ev_settings(90, 1.0, 25, true, "lossless"));
}

TEST(Quality, PresetsGiveTheSettingsEvent) {
    const Preset& high = PRESETS[0];
    const Preset& medium = PRESETS[1];
    const Preset& low = PRESETS[2];
    EXPECT_EQ(settings_event(high, 1.0, false), ev_settings(90, 1.0, 25, true, "jpeg"));
    EXPECT_EQ(settings_event(medium, 1.0, false), ev_settings(75, 1.0, 20, true, "jpeg"));
    EXPECT_EQ(settings_event(medium, 1.0, true), ev_settings(75, 1.0, 30, true, "h264"));
    EXPECT_EQ(settings_event(low, 0.6, true), ev_settings(50, 0.6, 20, false, "h264"));
    EXPECT_EQ(settings_event(low, 0.6, false), ev_settings(50, 0.6, 15, false, "jpeg"));
    // Rectangles over video are asked for only with video.
    json with_rects = ev_settings(75, 1.0, 30, true, "h264");
    with_rects["video_rects"] = true;
    EXPECT_EQ(settings_event(medium, 1.0, true, true), with_rects);
    EXPECT_EQ(settings_event(medium, 1.0, false, true), ev_settings(75, 1.0, 20, true, "jpeg"));
    // As lossless updates only where rectangles over video are asked for at all.
    json lossless_rects = with_rects;
    lossless_rects["video_rects"] = "lossless";
    EXPECT_EQ(settings_event(medium, 1.0, Codec::h264, true, true), lossless_rects);
    EXPECT_EQ(settings_event(medium, 1.0, Codec::h264, false, true), ev_settings(75, 1.0, 30, true, "h264"));
    // "Low" asks for 0.6 in a wide window, about 0.5 at half the width; "High" for 1.0.
    EXPECT_DOUBLE_EQ(requested_scale(low, _wanted_scale(true, 2500, 1400, 1920, 1080)), 0.6);
    EXPECT_DOUBLE_EQ(requested_scale(low, _wanted_scale(true, 960, 1000, 1920, 1080)), 0.5);
    EXPECT_DOUBLE_EQ(requested_scale(low, _wanted_scale(false, 960, 1000, 1920, 1080)), 0.6);
    EXPECT_DOUBLE_EQ(requested_scale(high, _wanted_scale(false, 960, 1000, 1920, 1080)), 1.0);
    EXPECT_FALSE(scale_moved(0.5, 0.515));
    EXPECT_FALSE(scale_moved(0.5, 0.485));
    EXPECT_TRUE(scale_moved(0.5, 0.521));
    EXPECT_TRUE(scale_moved(0.5, 0.479));
}

TEST(Browser, UpGoesToTheRealParent) {
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {
        {"C:\\", ""},          {"C:", ""},                 {"C:\\Users", "C:\\"},
        {"C:\\Users\\", "C:\\"}, {"C:\\Users\\Public\\Desktop", "C:\\Users\\Public"},
        {"D:/data/x", "D:/data"}, {"/", ""},             {"/home", "/"},
        {"/home/ann/", "/home"},  {"/a", "/"},           {"/a/b", "/a"},
    };
    for (const Case& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

TEST(Browser, RowsLabelsAndDownloads) {
    const json items = json::parse(R"([
        {"n": "Docs", "d": true, "p": "/home/ann/Docs"},
        {"n": "a.txt", "d": false, "p": "/home/ann/a.txt", "s": 1536, "m": 1},
        {"n": "b.bin", "d": false, "p": "/home/ann/b.bin", "s": 100},
        {"n": "odd", "d": "yes", "p": 5},
        "not an item"
    ])");
    EXPECT_EQ(browser_row(items[0]), "[ Docs ]");
    EXPECT_EQ(browser_row(items[1]), "a.txt      1.5 KB");
    EXPECT_EQ(browser_row(items[2]), "b.bin      100 B");
    EXPECT_EQ(browser_row(items[3]), "odd      0 B");
    EXPECT_EQ(download_paths(items, {0, 1, 2}), (std::vector<std::string>{"/home/ann/a.txt", "/home/ann/b.bin"}));
    EXPECT_TRUE(download_paths(items, {0, 4, 99, -1}).empty());

    EXPECT_EQ(browser_label(json{{"path", ""}, {"items", json::array()}}), "This PC");
    EXPECT_EQ(browser_label(json{{"path", "C:\\x"}}), "C:\\x");
    EXPECT_EQ(browser_label(json{{"path", "C:\\x"}, {"error", "Access is denied"}}), "Access is denied");
    EXPECT_EQ(browser_label(json{{"path", "C:\\x"}, {"error", ""}}), "C:\\x");
}

// What the browser shows of a name is what it holds: control characters
// show as "_", direction controls not at all, so "\u202Etxt.exe" cannot pose
// as "exe.txt"; the path asked for stays the agent's own.
TEST(Browser, RowsAndLabelsShowNamesWithoutControlCharacters) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"\u202Etxt.exe", "txt.exe"},
        {"\x1B[31mred.txt", "_[31mred.txt"},
        {"two\r\nlines.txt", "two__lines.txt"},
        {"\u2067isolated\u2069.pdf", "isolated.pdf"},
        {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},  // right-to-left letters stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/home/ann/") + c.name;
        const json file = {{"n", c.name}, {"d", false}, {"p", path}, {"s", 0}};
        const json folder = {{"n", c.name}, {"d", true}, {"p", path}};
        EXPECT_EQ(browser_row(file), std::string(c.shown) + "      0 B");
        EXPECT_EQ(browser_row(folder), std::string("[ ") + c.shown + " ]");
        EXPECT_EQ(browser_label(json{{"path", path}}), std::string("/home/ann/") + c.shown);
        EXPECT_EQ(download_paths(json::array({file}), {0}), std::vector<std::string>{path});
    }
}

TEST(Stores, RecentTargetsKeepTwentyMostRecentFirst) {
    TempDir home;
    Stores s(home.path());
    EXPECT_TRUE(s.load_hosts().empty());
    for (int i = 1; i <= 21; ++i) s.save_host("host" + std::to_string(i));
    auto hosts = s.load_hosts();
    ASSERT_EQ(hosts.size(), 20u);
    EXPECT_EQ(hosts.front(), "host21");
    EXPECT_EQ(hosts.back(), "host2") << "the oldest fell off";

    s.save_host("host10");
    hosts = s.load_hosts();
    EXPECT_EQ(hosts[0], "host10");
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "host10"), 1);
    s.forget_host("host20");
    hosts = s.load_hosts();
    EXPECT_EQ(hosts.size(), 19u);
    EXPECT_EQ(hosts[1], "host21");
    EXPECT_EQ(hosts[2], "host19") << "the others keep their order";
    EXPECT_EQ(orvane::test::read_file(s.hosts_file()).find('\n'), std::string::npos) << "one line";
}

TEST(Stores, UnreadableFilesAreEmpty) {
    TempDir home;
    Stores s(home.path());
    // An object is no list of hosts, even one whose values are host names.
    for (const char* bad : {"", "{", "[1, 2]", "\"text\"", "{\"a\": \"host1\"}"}) {
        orvane::test::write_file(s.hosts_file(), bad);
        EXPECT_TRUE(s.load_hosts().empty()) << bad;
    }
    for (const char* bad : {"", "{", "[1, 2]", "\"text\""}) {
        orvane::test::write_file(s.cfg_file(), bad);
        EXPECT_EQ(s._load_cfg(), Settings::object()) << bad;
    }
    orvane::test::write_file(s.hosts_file(), R"(["a", 5, null, "b"])");
    EXPECT_EQ(s.load_hosts(), (std::vector<std::string>{"a", "b"}));
}

TEST(Stores, SavingTheRelayKeepsEveryOtherKey) {
    TempDir home;
    Stores s(home.path());
    orvane::test::write_file(s.cfg_file(), R"({"lan": {"123456789": "192.168.1.5:5905"}, "relay": "old"})");
    s.save_relay("relay.example:7000", "");
    const Settings cfg = s._load_cfg();
    EXPECT_EQ(cfg["lan"]["123456789"], "192.168.1.5:5905");
    EXPECT_EQ(cfg["relay"], "relay.example:7000");
    EXPECT_EQ(cfg["relay_key"], "");
    EXPECT_NE(orvane::test::read_file(s.cfg_file()).find("\n  \"lan\""), std::string::npos) << "two-space indent";

    EXPECT_EQ(relay_choice(cfg), (std::pair<std::string, std::string>{"relay.example:7000", ""}));
    EXPECT_EQ(relay_choice(Settings{{"relay", ""}, {"relay_key", "ignored"}}),
              (std::pair<std::string, std::string>{std::string(DEFAULT_RELAY), std::string(DEFAULT_RELAY_KEY)}));
}

}  // namespace
}  // namespace orvane::viewer
