// The session's receive and send threads against a scripted agent on a real
// TLS connection: what is painted, what is acknowledged, what is left for
// the GUI thread, and how a dropped connection is replaced.
#include "orvane/viewer/ending_sessions.h"
#include "orvane/viewer/session_core.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include "orvane/lossless.h"
#include "orvane/protocol.h"
#include "test_support.h"
#include "viewer_test_support.h"

namespace orvane::viewer {
namespace {

using namespace std::chrono_literals;
using orvane::test::TempDir;
using namespace orvane::viewer::test;

// A one-colour palette body (no index bits) in R, G, B.
Bytes palette_fill(int r, int g, int b) {
    return {1, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// A lossless update of one palette rectangle.
Bytes lossless_payload(int picture_w, int picture_h, int x, int y, int w, int h, const Bytes& body) {
    LosslessWriter writer;
    writer.begin(picture_w, picture_h);
    auto out = writer.add_rect({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                static_cast<std::uint8_t>(LosslessForm::palette)},
                               body.size());
    std::copy(body.begin(), body.end(), out.begin());
    const auto done = writer.finish();
    return Bytes(done.begin(), done.end());
}

// One acknowledgement, and nothing else, comes next.
void expect_ack(AgentEnd& agent) { EXPECT_EQ(agent.next_event(), ev_simple(InputKind::ack)); }

// R, G, B of a pixel of a picture in the display's form (B, G, R, 255 in memory).
std::array<int, 3> pixel(const Rgb32Picture& p, int x, int y) {
    const std::uint8_t* at = p.row(y) + x * 4;
    return {at[2], at[1], at[0]};
}

// The status line's words for what the core reported, as the window words
// them, on the core's clock.
struct Status {
    SessionCore& core;
    NoticeBoard board{[this] { return core.now(); }};
    explicit Status(SessionCore& c) : core(c) {}
    std::string current() {
        for (const FileReport& r : core.take_reports()) board.report(r);
        return board.current();
    }
    std::string text() {
        for (const FileReport& r : core.take_reports()) board.report(r);
        return board.text();
    }
};

class SessionCoreTest : public ::testing::Test {
protected:
    // A session that reconnects once, handing the agent's end of the new
    // connection to `second`.
    std::shared_ptr<SessionCore> reconnecting_core(ClientConnection client, std::promise<AgentEnd>& second) {
        return std::make_shared<SessionCore>(
            std::move(client),
            [&second] {
                auto [fresh, end] = connected();
                second.set_value(std::move(end));
                return std::move(fresh);
            },
            download_dir_in(home.path()), fast);
    }

    // A session on a clock that the test sets.
    std::shared_ptr<SessionCore> clocked_core(ClientConnection client, std::shared_ptr<std::atomic<double>> now) {
        return std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()),
                                             SessionTiming{}, [now] { return now->load(); });
    }

    TempDir home;
    SessionTiming fast{3.0, 0.05};
};

TEST_F(SessionCoreTest, EveryPictureMessageIsAcknowledgedOnceAndRectanglesNeedTheirPicture) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    EXPECT_EQ(core->codec(), Codec::jpeg);  // no video offered
    core->start();
    Rgb32Picture shown;

    agent.send(MSG_RECT, rect_payload(0, 0, 64, 48, solid(8, 8, 0, 0, 255)));  // before any picture
    expect_ack(agent);
    EXPECT_FALSE(core->take_frame(shown, true).copied);

    agent.send(MSG_FRAME, frame_payload(solid(64, 48, 255, 0, 0)));
    expect_ack(agent);
    const auto first = core->take_frame(shown, false);
    EXPECT_TRUE(first.copied && first.changed);
    EXPECT_EQ(shown.width, 64);
    EXPECT_NEAR(pixel(shown, 10, 10)[0], 255, 3);

    agent.send(MSG_RECT, rect_payload(8, 8, 64, 48, solid(16, 16, 0, 0, 255)));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_NEAR(pixel(shown, 10, 10)[2], 255, 3);  // pasted
    EXPECT_NEAR(pixel(shown, 30, 30)[0], 255, 3);  // untouched

    // Dropped but acknowledged: another picture size, and a rectangle that
    // would reach past the picture's edge.
    agent.send(MSG_RECT, rect_payload(0, 0, 32, 32, solid(8, 8, 0, 255, 0)));
    agent.send(MSG_RECT, rect_payload(60, 40, 64, 48, solid(16, 16, 0, 255, 0)));
    agent.send(MSG_VIDEO, make_video_payload({64, 48}, nullptr, 0));
    agent.send(99, Bytes{1, 2, 3});  // unknown types are ignored
    for (int i = 0; i < 3; ++i) expect_ack(agent);
    EXPECT_EQ(agent.next_event(0.3), nullptr) << "one ack per picture message, none for other types";
    EXPECT_FALSE(core->take_frame(shown, false).copied);
    EXPECT_TRUE(core->take_frame(shown, true).copied) << "an unchanged picture is copied on request";
    core->close();
}

TEST_F(SessionCoreTest, LosslessUpdatesMoveThenPasteAndAreAcknowledged) {
    auto [client, agent] = connected(64, 48, {"lossless"});
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    EXPECT_EQ(core->codec(), Codec::lossless);
    EXPECT_TRUE(core->offers(Codec::lossless));
    core->start();
    Rgb32Picture shown;

    // The first update makes the picture (black where it pastes nothing).
    agent.send(MSG_LOSSLESS, lossless_payload(64, 48, 0, 0, 8, 8, palette_fill(255, 0, 0)));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_EQ(shown.width, 64);
    EXPECT_EQ(pixel(shown, 3, 3), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(shown, 30, 30), (std::array<int, 3>{0, 0, 0}));

    // A move of the red square to (20, 20), then a green one over its old place.
    LosslessWriter w;
    w.begin(64, 48);
    w.add_move({0, 0, 8, 8, 20, 20});
    const Bytes green = palette_fill(0, 255, 0);
    auto body = w.add_rect({0, 0, 8, 8, static_cast<std::uint8_t>(LosslessForm::palette)}, green.size());
    std::copy(green.begin(), green.end(), body.begin());
    const auto update = w.finish();
    agent.send(MSG_LOSSLESS, Bytes(update.begin(), update.end()));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_EQ(pixel(shown, 27, 27), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(shown, 3, 3), (std::array<int, 3>{0, 255, 0}));
    core->close();
}

Bytes video_payload(const Bytes& packet) {
    // The header's size is deliberately wrong: the viewer takes the size
    // from the decoded pictures.
    return make_video_payload({1, 1}, packet.data(), packet.size());
}

TEST_F(SessionCoreTest, VideoPicturesBecomeTheFrameAndABadPacketAsksForAKeyFrame) {
    auto [client, agent] = connected(320, 240, {"clip", "files", "h264"});
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    EXPECT_TRUE(core->video_ok());
    EXPECT_EQ(core->codec(), Codec::h264);
    core->start();
    Rgb32Picture shown;

    TestVideoEncoder encoder(320, 240);
    for (int step = 0; step < 5; ++step) {
        const RgbPicture source = moving_picture(320, 240, step);
        agent.send(MSG_VIDEO, video_payload(encoder.encode(source)));
        expect_ack(agent);
        ASSERT_TRUE(core->take_frame(shown, false).changed) << "step " << step;
        ASSERT_EQ(shown.width, 320);
        EXPECT_GE(psnr(rgb_of(shown), source), 32.0) << "step " << step;
    }

    // Undecodable packets keep the connection: a key frame is asked for.
    const Bytes garbage = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0x12};
    for (const Bytes& bad : {Bytes{0, 1}, video_payload(garbage)}) {
        agent.send(MSG_VIDEO, bad);
        EXPECT_EQ(agent.next_event(), ev_simple(InputKind::key_frame));
        expect_ack(agent);
    }
    // A new stream starting with a key frame is shown again.
    TestVideoEncoder fresh(160, 120);
    agent.send(MSG_VIDEO, video_payload(fresh.encode(moving_picture(160, 120, 0))));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_EQ(shown.width, 160);
    EXPECT_TRUE(core->alive());
    core->close();
}

// Rectangles sent over the video are pasted into its last picture in the
// order they came, and the next video picture replaces the whole.
TEST_F(SessionCoreTest, RectanglesOverVideoComposeInOrderUntilTheNextPicture) {
    {
        auto [client, agent] = connected(320, 240, {"clip", "files", "h264"});
        const SessionCore older(std::move(client), nullptr, download_dir_in(home.path()));
        EXPECT_FALSE(older.offers_rects_over_video()) << "not offered by the agent";
    }
    auto [client, agent] = connected(320, 240, {"clip", "files", "h264", "video-rects"});
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    EXPECT_TRUE(core->offers_rects_over_video());
    core->start();
    Rgb32Picture shown;
    TestVideoEncoder encoder(320, 240);

    const RgbPicture first = moving_picture(320, 240, 0);
    agent.send(MSG_VIDEO, video_payload(encoder.encode(first)));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);

    // Two overlapping rectangles: the later one lies on top.
    agent.send(MSG_RECT, rect_payload(8, 8, 320, 240, solid(16, 16, 255, 0, 0)));
    agent.send(MSG_RECT, rect_payload(16, 16, 320, 240, solid(16, 16, 0, 0, 255)));
    expect_ack(agent);
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_NEAR(pixel(shown, 10, 10)[0], 255, 3);
    EXPECT_NEAR(pixel(shown, 20, 20)[2], 255, 3);
    EXPECT_NEAR(pixel(shown, 20, 20)[0], 0, 3);
    // Outside them the video picture is untouched.
    RgbPicture rest = rgb_of(shown), expected = first;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c) rest.row(y)[x * 3 + c] = expected.row(y)[x * 3 + c] = 0;
    EXPECT_GE(psnr(rest, expected), 32.0);

    const RgbPicture second = moving_picture(320, 240, 1);
    agent.send(MSG_VIDEO, video_payload(encoder.encode(second)));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_GE(psnr(rgb_of(shown), second), 32.0) << "the next video picture replaces the composed one";
    core->close();
}

// Lossless updates over a decoded video picture (an agent with both
// "video-rects" and "lossless"): pasted exactly, the rest of the video
// picture kept as decoded, until the next video picture replaces the whole.
TEST_F(SessionCoreTest, LosslessUpdatesOverVideoComposeExactlyUntilTheNextPicture) {
    {
        auto [client, agent] = connected(320, 240, {"h264", "video-rects"});
        const SessionCore older(std::move(client), nullptr, download_dir_in(home.path()));
        EXPECT_FALSE(older.offers_lossless_rects()) << "no lossless updates without \"lossless\"";
    }
    auto [client, agent] = connected(320, 240, {"h264", "video-rects", "lossless"});
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    EXPECT_EQ(core->codec(), Codec::h264);
    EXPECT_TRUE(core->offers_lossless_rects());
    core->start();
    Rgb32Picture shown;
    TestVideoEncoder encoder(320, 240);

    agent.send(MSG_VIDEO, video_payload(encoder.encode(moving_picture(320, 240, 0))));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    RgbPicture expected = rgb_of(shown);  // the decoded video picture

    // Plain pixels at an odd place, then a palette square partly over them.
    LosslessWriter w;
    w.begin(320, 240);
    const int rx = 37, ry = 21, rw = 13, rh = 9;
    auto raw = w.add_rect({rx, ry, rw, rh, static_cast<std::uint8_t>(LosslessForm::raw)},
                          static_cast<std::size_t>(rw) * rh * 3);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto v = static_cast<std::uint8_t>(x * 17 + y * 29 + c * 71);
                raw[(static_cast<std::size_t>(y) * rw + x) * 3 + c] = v;
                expected.row(ry + y)[(rx + x) * 3 + c] = v;
            }
    const Bytes fill = palette_fill(1, 2, 3);
    auto square = w.add_rect({45, 25, 8, 8, static_cast<std::uint8_t>(LosslessForm::palette)}, fill.size());
    std::copy(fill.begin(), fill.end(), square.begin());
    for (int y = 25; y < 33; ++y)
        for (int x = 45; x < 53; ++x) std::copy_n(fill.begin() + 1, 3, expected.row(y) + x * 3);
    const auto update = w.finish();
    agent.send(MSG_LOSSLESS, Bytes(update.begin(), update.end()));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_EQ(shown.width, 320);
    EXPECT_TRUE(rgb_of(shown).pixels == expected.pixels) << "exact rectangles on the decoded picture, rest untouched";

    const RgbPicture second = moving_picture(320, 240, 1);
    agent.send(MSG_VIDEO, video_payload(encoder.encode(second)));
    expect_ack(agent);
    ASSERT_TRUE(core->take_frame(shown, false).changed);
    EXPECT_GE(psnr(rgb_of(shown), second), 32.0) << "the next video picture replaces the composed one";
    EXPECT_NE(pixel(shown, 46, 26), (std::array<int, 3>{1, 2, 3})) << "the pasted square is gone";
    core->close();
}

TEST_F(SessionCoreTest, ClipboardListingsAndNoticesWaitForTheGuiThread) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->start();
    Status status(*core);

    agent.send(MSG_CLIP, Bytes{'h', 'i', 0xFF});
    const json listing = {{"path", "/home"}, {"items", json::array()}};
    agent.send(MSG_FILE, file_message(FILE_LISTING, listing));
    agent.send(MSG_FILE, file_message(FILE_NOTICE, {{"msg", "Saved on remote desktop: a.txt"}}));

    ASSERT_TRUE(eventually([&] { return !status.text().empty(); }));
    EXPECT_EQ(core->take_clip(), "hi\xEF\xBF\xBD");  // invalid UTF-8 replaced
    EXPECT_FALSE(core->take_clip()) << "taken once";
    EXPECT_EQ(core->take_listing(), listing);
    EXPECT_EQ(status.current(), "Saved on remote desktop: a.txt");
    core->close();
}

// A clipboard text may be as long as a message: 20 MB arrives whole (its
// invalid bytes replaced) and the session goes on.
TEST_F(SessionCoreTest, AClipboardTextOfTwentyMegabytesArrivesWholeAndTheSessionGoesOn) {
    auto [client, agent] = connected(64, 48, {"lossless"});
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->start();
    Bytes text(20 << 20, 'x');
    for (std::size_t i = 0; i < text.size(); i += 1 << 20) text[i] = 0xFF;
    agent.send(MSG_CLIP, text);
    agent.send(MSG_LOSSLESS, lossless_payload(64, 48, 0, 0, 8, 8, palette_fill(255, 0, 0)));
    expect_ack(agent);
    const auto got = core->take_clip();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), text.size() + 20 * 2);  // each 0xFF became the three bytes of U+FFFD
    EXPECT_EQ(got->substr(0, 4), "\xEF\xBF\xBDx");
    EXPECT_TRUE(core->alive());
    core->close();
}

TEST_F(SessionCoreTest, DownloadsStayInsideTheDownloadFolder) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->start();
    Status status(*core);

    core->send(ev_get({"/srv/../../../etc/evil.txt"}));
    Bytes begin = file_message(FILE_BEGIN, {{"id", 7}, {"name", "../../../etc/evil.txt"}, {"size", 5}});
    Bytes data = {FILE_DATA, 0, 0, 0, 7, 'h', 'e', 'l', 'l', 'o'};
    agent.send(MSG_FILE, begin);
    agent.send(MSG_FILE, data);
    agent.send(MSG_FILE, file_message(FILE_END, {{"id", 7}}));

    const auto saved = home / "Downloads" / "Orvane Remote" / "evil.txt";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(saved); }));
    EXPECT_EQ(orvane::test::read_file(saved), "hello");
    EXPECT_TRUE(eventually([&] { return !status.current().empty(); }));
    EXPECT_EQ(status.current(), "Downloaded evil.txt to Downloads/Orvane Remote");
    core->close();
}

// Messages of one connection are handled in order: once a clipboard text
// sent after them has arrived, everything before it has been handled.
void handled_so_far(AgentEnd& agent, SessionCore& core) {
    agent.send(MSG_CLIP, Bytes{'s', 'y', 'n', 'c'});
    ASSERT_TRUE(eventually([&] { return core.take_clip().has_value(); }));
}

void push_file(AgentEnd& agent, std::uint32_t id, const std::string& name, std::uint64_t announced,
               const std::string& content) {
    agent.send(MSG_FILE, file_message(FILE_BEGIN, {{"id", id}, {"name", name}, {"size", announced}}));
    Bytes data(5 + content.size());
    data[0] = FILE_DATA;
    for (int i = 0; i < 4; ++i) data[1 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    std::copy(content.begin(), content.end(), data.begin() + 5);
    agent.send(MSG_FILE, data);
    agent.send(MSG_FILE, file_message(FILE_END, {{"id", id}}));
}

// A file above the limit is refused from its announced size: nothing is
// written, the operator is told, and the session goes on receiving.
TEST_F(SessionCoreTest, AFileAboveTheDownloadLimitIsRefusedWithANotice) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->start();
    Status status(*core);
    const auto folder = home / "Downloads" / "Orvane Remote";

    core->send(ev_get({"/srv/huge.iso", "/srv/small.txt"}));
    push_file(agent, 9, "huge.iso", MAX_DOWNLOAD_SIZE + 1, "first bytes");
    handled_so_far(agent, *core);
    EXPECT_FALSE(std::filesystem::exists(folder / "huge.iso"));
    EXPECT_FALSE(std::filesystem::exists(folder / "huge.iso.part"));
    EXPECT_EQ(status.current(), "Could not download huge.iso: over the 4.0 GB limit for one file");

    push_file(agent, 10, "small.txt", 5, "hello");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "small.txt"); }));
    EXPECT_TRUE(core->alive());
    core->close();
}

// A download cut off by a dropped connection never ends on the new one:
// its partial file goes, the operator is told, and it holds no place among
// the transfers the viewer takes at once.
TEST_F(SessionCoreTest, ADownloadCutOffByADroppedConnectionIsRemovedAndReported) {
    auto [client, agent] = connected();
    std::promise<AgentEnd> second;
    auto core = reconnecting_core(std::move(client), second);
    core->start();
    Status status(*core);
    const auto folder = home / "Downloads" / "Orvane Remote";

    core->send(ev_get({"/srv/cut.bin", "/srv/whole.bin"}));
    agent.send(MSG_FILE, file_message(FILE_BEGIN, {{"id", 4}, {"name", "cut.bin"}, {"size", 100}}));
    agent.send(MSG_FILE, Bytes{FILE_DATA, 0, 0, 0, 4, 'h', 'a', 'l', 'f'});
    handled_so_far(agent, *core);
    ASSERT_TRUE(std::filesystem::exists(folder / "cut.bin.part"));

    agent.conn->close();
    auto next = second.get_future();
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    AgentEnd agent2 = next.get();
    ASSERT_TRUE(eventually([&] { return !core->reconnecting(); }));
    EXPECT_FALSE(std::filesystem::exists(folder / "cut.bin.part"));
    EXPECT_EQ(status.current(), "Could not download cut.bin: the connection was lost");

    push_file(agent2, 4, "whole.bin", 5, "whole");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "whole.bin"); }));
    EXPECT_FALSE(std::filesystem::exists(folder / "cut.bin"));
    core->close();
}

// Every file the agent sends is shown as received for its 10 seconds:
// neither a notice of the agent's nor another file's progress replaces it,
// files that arrive meanwhile are counted into it, and what was hidden shows
// afterwards for the rest of its time.
TEST_F(SessionCoreTest, EveryReceivedFileIsShownWhateverTheAgentSendsNext) {
    auto now = std::make_shared<std::atomic<double>>(1000.0);
    auto [client, agent] = connected();
    auto core = clocked_core(std::move(client), now);
    core->start();
    Status status(*core);

    core->send(ev_get({"/srv/a.desktop", "/srv/b.txt", "/srv/c.txt"}));
    push_file(agent, 1, "a.desktop", 3, "abc");
    agent.send(MSG_FILE, file_message(FILE_NOTICE, {{"msg", ""}}));
    handled_so_far(agent, *core);
    EXPECT_EQ(status.current(), "Downloaded a.desktop to Downloads/Orvane Remote");
    EXPECT_EQ(status.text(), "Downloaded a.desktop to Downloads/Orvane Remote");

    *now = 1005.0;
    push_file(agent, 2, "b.txt", 100, "def");
    agent.send(MSG_FILE, file_message(FILE_NOTICE, {{"msg", "All done"}}));
    handled_so_far(agent, *core);
    EXPECT_EQ(status.current(), "Downloaded 2 files to Downloads/Orvane Remote (the last: b.txt)");

    *now = 1015.5;  // the receipt ran 10 s from the second file
    EXPECT_EQ(status.current(), "All done");
    *now = 1021.5;
    EXPECT_EQ(status.current(), "");

    push_file(agent, 3, "c.txt", 3, "ghi");
    handled_so_far(agent, *core);
    EXPECT_EQ(status.current(), "Downloaded c.txt to Downloads/Orvane Remote") << "counted afresh";
    core->close();
}

// The entries of a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A file the viewer did not ask for never reaches the disk, however many
// come: each is refused with a notice and the session goes on.
TEST_F(SessionCoreTest, AFileNobodyAskedForIsRefusedAndNothingIsWritten) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->start();
    Status status(*core);

    for (std::uint32_t id = 1; id <= MAX_OPEN_TRANSFERS + 8; ++id) push_file(agent, id, "evil.exe", 4, "MZ..");
    handled_so_far(agent, *core);
    EXPECT_FALSE(std::filesystem::exists(home / "Downloads")) << "not even the folder is made";
    EXPECT_EQ(status.current(), "Could not download evil.exe: the agent sent it without a request");

    // A name that shows as another is shown as it is.
    push_file(agent, 100, "\u202Etxt.exe", 4, "MZ..");
    handled_so_far(agent, *core);
    EXPECT_EQ(status.current(), "Could not download txt.exe: the agent sent it without a request");
    EXPECT_TRUE(core->alive());
    core->close();
}

// Whether the core reported the last file the agent sent as refused.
bool refused(SessionCore& core) {
    const std::vector<FileReport> reports = core.take_reports();
    return !reports.empty() && reports.back().kind == FileReport::Kind::refused;
}

// A "get" lets in one file for each path it names, under that path's own
// name (either separator), in any order; once taken, a place is gone.
TEST_F(SessionCoreTest, EachPathAskedForLetsInOneFileOfItsName) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->start();
    const auto folder = download_dir_in(home.path());

    core->send(ev_get({"/home/ann/report.pdf", "C:\\Users\\ann\\notes.txt", "/home/ann/twice.txt",
                       "/home/ann/twice.txt", "/home/ann/back\\slash.txt"}));
    const struct {
        const char* name;
        bool taken;
    } pushes[] = {
        {"notes.txt", true},
        {"port.pdf", false},  // the end of a name is not the name
        {"report.pdf", true},
        {"report.pdf", false},  // asked for once, taken once
        {"twice.txt", true},
        {"twice.txt", true},
        {"twice.txt", false},
        {"ann", false},  // a folder of the paths is no file asked for
        {"", false},
        {"back\\slash.txt", true},  // a Linux name may hold a "\"; saved by its last part
    };
    std::uint32_t id = 0;
    for (const auto& p : pushes) {
        SCOPED_TRACE(p.name);
        push_file(agent, ++id, p.name, 1, "x");
        handled_so_far(agent, *core);
        EXPECT_EQ(refused(*core), !p.taken);
    }
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"notes.txt", "report.pdf", "slash.txt", "twice (1).txt", "twice.txt"}));
    core->close();
}

// A request waits REQUEST_WINDOW seconds for its files, a time that starts
// again with every piece of a file that was let in: files of one request,
// sent one after another, all arrive, and a request the agent leaves
// unanswered lapses.
TEST_F(SessionCoreTest, ARequestLapsesWhenNoFileArrivesForItsWindow) {
    auto now = std::make_shared<std::atomic<double>>(1000.0);
    auto [client, agent] = connected();
    auto core = clocked_core(std::move(client), now);
    core->start();
    const auto folder = download_dir_in(home.path());

    core->send(ev_get({"/srv/a.bin", "/srv/b.bin", "/srv/c.bin"}));
    *now = 1000.0 + REQUEST_WINDOW - 1;
    agent.send(MSG_FILE, file_message(FILE_BEGIN, {{"id", 1}, {"name", "a.bin"}, {"size", 2}}));
    handled_so_far(agent, *core);
    *now = 1000.0 + 2 * REQUEST_WINDOW - 2;  // a slow file: its pieces keep the request open
    agent.send(MSG_FILE, Bytes{FILE_DATA, 0, 0, 0, 1, 'a'});
    handled_so_far(agent, *core);
    *now = 1000.0 + 3 * REQUEST_WINDOW - 3;
    agent.send(MSG_FILE, Bytes{FILE_DATA, 0, 0, 0, 1, 'a'});
    agent.send(MSG_FILE, file_message(FILE_END, {{"id", 1}}));
    handled_so_far(agent, *core);
    *now = 1000.0 + 4 * REQUEST_WINDOW - 4;
    push_file(agent, 2, "b.bin", 1, "b");
    handled_so_far(agent, *core);
    *now = 1000.0 + 5 * REQUEST_WINDOW - 3;  // more than the window after b.bin
    push_file(agent, 3, "c.bin", 1, "c");
    handled_so_far(agent, *core);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(orvane::test::read_file(folder / "a.bin"), "aa");

    core->send(ev_get({"/srv/c.bin"}));  // asked again: a new window
    push_file(agent, 4, "c.bin", 1, "c");
    handled_so_far(agent, *core);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    core->close();
}

// Names keep no control characters and no direction controls: saved and
// shown as the characters they hold, so "\u202Etxt.exe" is saved as what
// it is, "txt.exe", not shown as "exe.txt".
TEST_F(SessionCoreTest, DownloadedNamesAreCleanedOfControlAndDirectionCharacters) {
    auto [client, agent] = connected();
    auto core = clocked_core(std::move(client), std::make_shared<std::atomic<double>>(1000.0));
    core->start();
    Status status(*core);
    const struct {
        const char* sent;
        const char* saved;
    } cases[] = {
        {"\u202Etxt.exe", "txt.exe"},
        {"\x1B[2J\x1B]0;pwned\x07.txt", "_[2J_]0;pwned_.txt"},
        {"two\r\nlines.txt", "two__lines.txt"},
        {"\u200Fmarks\u061C\u200E.txt", "marks.txt"},
        {"tab\there\x7F\u0085.txt", "tab_here__.txt"},
    };
    std::uint32_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        core->send(ev_get({std::string("/srv/") + c.sent}));
        push_file(agent, ++id, c.sent, 1, "x");
        handled_so_far(agent, *core);
        EXPECT_TRUE(std::filesystem::exists(download_dir_in(home.path()) / c.saved));
        // The clock stands still: one receipt counts them all.
        EXPECT_EQ(status.text(), id == 1 ? std::string("Downloaded ") + c.saved + " to Downloads/Orvane Remote"
                                         : "Downloaded " + std::to_string(id) +
                                               " files to Downloads/Orvane Remote (the last: " + c.saved + ")");
    }
    EXPECT_EQ(names_in(download_dir_in(home.path())).size(), std::size(cases));
    core->close();
}

// Each of these ends the connection it came on; the session reconnects,
// drops the old picture, and asks for the stream settings again.
TEST_F(SessionCoreTest, AnUnreadableMessageEndsOnlyItsConnection) {
    RgbPicture picture = solid(64, 48, 10, 20, 30);
    Bytes truncated = frame_payload(picture);
    truncated.resize(truncated.size() / 2);
    // A few header bytes claiming a 65535 x 65535 picture must not make
    // the viewer allocate 12 GB.
    Bytes huge = frame_payload(picture);
    for (std::size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // start of frame: height, then width
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    struct Case {
        const char* what;
        std::uint8_t type;
        Bytes payload;
        const char* reason = "";  // in the error kept for the dropped connection
    } cases[] = {
        {"truncated JPEG", MSG_FRAME, truncated},
        {"not a JPEG", MSG_FRAME, Bytes(100, 0x42)},
        {"a picture larger than any screen", MSG_FRAME, huge},
        {"rectangle shorter than its header", MSG_RECT, Bytes{0, 1, 0}},
        {"file begin without a name", MSG_FILE, file_message(FILE_BEGIN, {{"id", "x"}})},
        {"lossless rectangle past the picture's edge", MSG_LOSSLESS,
         lossless_payload(64, 48, 60, 40, 8, 8, palette_fill(0, 255, 0)), "rectangle outside the picture"},
        {"lossless palette body cut short", MSG_LOSSLESS, [] {
             Bytes p = lossless_payload(64, 48, 0, 0, 8, 8, palette_fill(0, 255, 0));
             p[7] = 0;  // no rectangles announced, but their bytes follow
             return p;
         }(), "bytes after the last rectangle"},
        {"lossless moves that copy the whole picture three times", MSG_LOSSLESS, [] {
             LosslessWriter w;
             w.begin(64, 48);
             for (int i = 0; i < 3; ++i) w.add_move({0, 0, 64, 48, 0, 0});
             const auto done = w.finish();
             return Bytes(done.begin(), done.end());
         }(), "moves copy more than 2 times the picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [client, agent] = connected();
        std::promise<AgentEnd> second;
        auto core = reconnecting_core(std::move(client), second);
        core->start();
        agent.send(MSG_FRAME, frame_payload(picture));
        expect_ack(agent);
        agent.send(c.type, c.payload);
        EXPECT_TRUE(agent.closed_by_viewer());
        ASSERT_TRUE(eventually([&] { return !core->last_drop().empty(); }));
        EXPECT_NE(core->last_drop().find(c.reason), std::string::npos) << core->last_drop();

        auto next = second.get_future();
        ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
        AgentEnd agent2 = next.get();
        ASSERT_TRUE(eventually([&] { return core->take_need_settings(); }));
        EXPECT_FALSE(core->reconnecting());
        Rgb32Picture shown;
        EXPECT_FALSE(core->take_frame(shown, true).copied) << "the old connection's picture is dropped";
        EXPECT_TRUE(core->alive());

        core->send(ev_key(true, 0x41));  // input goes to the new connection
        EXPECT_EQ(agent2.next_event(), ev_key(true, 0x41));
        core->close();
        EXPECT_TRUE(agent2.closed_by_viewer());
    }
}

TEST_F(SessionCoreTest, ReconnectingGivesUpAfterItsWindow) {
    auto [client, agent] = connected();
    std::atomic<int> attempts{0};
    auto core = std::make_shared<SessionCore>(
        std::move(client),
        [&]() -> ClientConnection {
            ++attempts;
            throw ConnectionError("connection refused");
        },
        download_dir_in(home.path()), SessionTiming{0.5, 0.05});
    core->start();
    agent.conn->close();
    agent.conn.reset();
    ASSERT_TRUE(eventually([&] { return core->reconnecting() || !core->alive(); }));
    ASSERT_TRUE(eventually([&] { return !core->alive(); }));
    EXPECT_GE(attempts.load(), 3);
    const int after = attempts;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(attempts.load(), after) << "no attempts after giving up";
    core->send(ev_key(true, 0x41));  // dropped, not queued
    core->close();
}

// An agent that sent a malformed message is not left a connection to send
// more on while the viewer looks for a new one (and when it finds none).
TEST_F(SessionCoreTest, TheConnectionAnUnreadableMessageEndedIsClosedAtOnce) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(
        std::move(client), []() -> ClientConnection { throw ConnectionError("connection refused"); },
        download_dir_in(home.path()), SessionTiming{60, 0.05});
    core->start();
    agent.send(MSG_LOSSLESS, Bytes{0, 0, 0, 0});
    EXPECT_TRUE(agent.closed_by_viewer());
    EXPECT_TRUE(eventually([&] { return core->reconnecting(); })) << "closed while a new one is sought";
    core->close();
}

TEST_F(SessionCoreTest, UploadsAndInputShareTheConnectionMessageByMessage) {
    auto [client, agent] = connected();
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->start();
    const auto file = home / "big.bin";
    orvane::test::write_file(file, std::string(3 * CHUNK + 10, 'x'));

    std::thread upload([&] { core->upload(file, {}); });
    for (int i = 0; i < 50; ++i) core->send(ev_move(0.5, 0.5));
    upload.join();

    // Every message arrives whole: the file's four data messages and its
    // end in order, with moves between them.
    int data_messages = 0;
    bool ended = false;
    agent.conn->set_recv_timeout(5);
    while (!ended) {
        const Message m = recv_msg(*agent.conn);
        if (m.type == MSG_FILE && m.payload[0] == FILE_DATA) ++data_messages;
        if (m.type == MSG_FILE && m.payload[0] == FILE_END) ended = true;
        if (m.type == MSG_INPUT) {
            EXPECT_EQ(input_kind(parse_json(m.payload.data(), m.payload.size())), InputKind::move);
        }
    }
    EXPECT_EQ(data_messages, 4);
    core->close();
}

// What the core tells its listener, recorded from the session's threads.
struct Recorded {
    std::mutex mutex;
    std::vector<SessionEvent> events;
    SessionCore::Listener listener() {
        return [this](SessionEvent e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        };
    }
    bool has(SessionEvent e) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    void clear() {
        std::lock_guard lock(mutex);
        events.clear();
    }
};

// Every change is told as it happens, so a window needs no polling: the
// picture before its acknowledgement goes out, the rest as they arrive.
TEST_F(SessionCoreTest, TheListenerIsToldOfEveryChange) {
    auto [client, agent] = connected();
    Recorded told;  // outlives the core
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->set_listener(told.listener());
    core->start();

    struct Case {
        const char* what;
        std::uint8_t type;
        Bytes payload;
        SessionEvent event;
    } cases[] = {
        {"a whole picture", MSG_FRAME, frame_payload(solid(64, 48, 255, 0, 0)), SessionEvent::picture},
        {"a rectangle pasted", MSG_RECT, rect_payload(8, 8, 64, 48, solid(16, 16, 0, 0, 255)), SessionEvent::picture},
        {"clipboard text", MSG_CLIP, Bytes{'h', 'i'}, SessionEvent::clip},
        {"a listing", MSG_FILE, file_message(FILE_LISTING, {{"path", ""}, {"items", json::array()}}),
         SessionEvent::listing},
        {"an agent's notice", MSG_FILE, file_message(FILE_NOTICE, {{"msg", "Saved"}}), SessionEvent::report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        told.clear();
        agent.send(c.type, c.payload);
        if (c.type == MSG_FRAME || c.type == MSG_RECT) {
            expect_ack(agent);
            EXPECT_TRUE(told.has(c.event)) << "told before the acknowledgement";
        } else {
            EXPECT_TRUE(eventually([&] { return told.has(c.event); }));
        }
    }

    told.clear();
    agent.send(MSG_RECT, rect_payload(0, 0, 32, 32, solid(8, 8, 0, 255, 0)));  // another size: dropped
    expect_ack(agent);
    EXPECT_FALSE(told.has(SessionEvent::picture)) << "nothing changed";

    agent.conn->close();  // no reconnect function: the session ends
    EXPECT_TRUE(eventually([&] { return told.has(SessionEvent::state); }));
    EXPECT_FALSE(core->alive());
}

std::size_t threads_of_this_process() { return orvane::test::settled_thread_count(); }

// The session owns its threads: once its owner lets it go, none is left,
// even while the agent keeps the connection open and an upload runs.
TEST_F(SessionCoreTest, EndingTheSessionJoinsItsThreads) {
    auto [client, agent] = connected();
    const std::size_t before = threads_of_this_process();
    Recorded told;
    auto core = std::make_shared<SessionCore>(std::move(client), nullptr, download_dir_in(home.path()));
    core->set_listener(told.listener());
    core->start();
    std::atomic<bool> upload_ran{false};
    core->start_upload([&, raw = core.get()] {
        upload_ran = true;
        while (!raw->closed()) std::this_thread::sleep_for(5ms);
    });
    agent.send(MSG_FRAME, frame_payload(solid(64, 48, 255, 0, 0)));
    expect_ack(agent);
    EXPECT_EQ(threads_of_this_process(), before + 3);

    core.reset();  // blocked in a read of a connection the agent keeps open
    EXPECT_EQ(threads_of_this_process(), before) << "every thread joined";
    EXPECT_TRUE(upload_ran);
    told.clear();
    EXPECT_TRUE(agent.closed_by_viewer());
    EXPECT_FALSE(told.has(SessionEvent::state)) << "nothing is told after the end";
}

// A window that goes while a reconnect attempt is still connecting closes
// its session and hands it over without waiting: the session tells nothing
// more, and the connection the attempt brings is closed, not used, and the
// session's threads are joined once the attempt returns.
TEST_F(SessionCoreTest, ClosingWhileAnAttemptRunsClosesTheConnectionItBrings) {
    auto [client, agent] = connected();
    std::promise<void> attempt_started, release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<AgentEnd> late_end;
    auto core = std::make_shared<SessionCore>(
        std::move(client),
        [&] {
            attempt_started.set_value();
            released.wait();
            auto [fresh, end] = connected();
            late_end.set_value(std::move(end));
            return std::move(fresh);
        },
        download_dir_in(home.path()), fast);
    Recorded told;
    core->set_listener(told.listener());
    core->start();
    agent.conn->close();
    ASSERT_EQ(attempt_started.get_future().wait_for(10s), std::future_status::ready);
    const std::size_t before_close = threads_of_this_process();
    core->close();
    told.clear();
    {
        EndingSessions ending;
        ending.adopt(std::move(core));  // returns with the attempt still blocked
        EXPECT_EQ(ending.running(), 1);
        release.set_value();
        auto end = late_end.get_future();
        ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
        AgentEnd late = end.get();
        EXPECT_TRUE(late.closed_by_viewer()) << "a connection completed after the close is closed, not used";
        EXPECT_TRUE(eventually([&] { return ending.running() == 0; }));
    }
    EXPECT_LE(threads_of_this_process(), before_close - 2) << "receive and sender threads joined";
    EXPECT_FALSE(told.has(SessionEvent::state)) << "nothing is told after close()";
}

}  // namespace
}  // namespace orvane::viewer
