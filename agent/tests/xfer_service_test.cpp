// The agent's clipboard and file service over a real loopback connection:
// the test plays the viewer and reads what the service sends. The clipboard
// is the fake one, wrapped so that a test can wait for the clipboard thread
// to have read it instead of sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/xfer_service.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using orvane::test::read_file;
using orvane::test::TempDir;
using orvane::test::write_file;

constexpr auto DEADLINE = std::chrono::seconds(10);
constexpr const char* INBOX = "Orvane Remote Files";

// Counts completed reads; can pretend to hold no text (e.g. a picture).
class WatchedClipboard : public platform::fake::FakeClipboard {
public:
    std::optional<std::string> get_text() override {
        // Failed reads count too; the count is taken whichever way it ends.
        struct Counted {
            WatchedClipboard& c;
            ~Counted() {
                {
                    std::lock_guard lock(c.mutex_);
                    ++c.reads_;
                }
                c.read_.notify_all();
            }
        } counted{*this};
        return no_text_ ? std::nullopt : FakeClipboard::get_text();
    }
    void set_no_text(bool none) { no_text_ = none; }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    // Waits until `count` reads have completed.
    bool wait_reads(int count) {
        std::unique_lock lock(mutex_);
        return read_.wait_for(lock, DEADLINE, [&] { return reads_ >= count; });
    }
    // Waits until a read has begun and ended after this call.
    bool wait_fresh_read() { return wait_reads(reads() + 2); }

private:
    std::mutex mutex_;
    std::condition_variable read_;
    int reads_ = 0;
    std::atomic<bool> no_text_{false};
};

Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

// The MSG_FILE payloads that carry `path`, produced by the real sender.
std::vector<Bytes> file_payloads(const fs::path& path) {
    auto sockets = Socket::pair();
    Socket& out = sockets.first;
    Socket& in = sockets.second;
    std::thread sender([&out, &path] { send_file(out, path); });
    std::vector<Bytes> payloads;
    do payloads.push_back(recv_msg(in).payload);
    while (payloads.back()[0] != FILE_END);
    sender.join();
    return payloads;
}

class AgentXferTest : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        fake.clipboard = clip;
        fake.install();
        fake.folders->set_own_profile(dir / "home");
        fake.folders->set_public_folder(dir / "public");
        fs::create_directories(dir / "home" / "Desktop");
        auto pair = orvane::test::make_tcp_pair();
        conn = std::make_shared<LockedConn>(std::make_shared<Socket>(std::move(pair.server)));
        viewer = std::move(pair.client);
        viewer.set_recv_timeout(10);
    }
    void TearDown() override {
        xfer.reset();
        AgentTest::TearDown();
    }

    void start() { xfer = std::make_unique<AgentXfer>(platform::current(), conn); }

    std::string next_clip() {
        const Message msg = recv_msg(viewer);
        EXPECT_EQ(msg.type, MSG_CLIP);
        return text_of(msg.payload);
    }
    // The next MSG_FILE message as (subtype letter, body).
    std::pair<char, json> next_file_msg() {
        const Message msg = recv_msg(viewer);
        EXPECT_EQ(msg.type, MSG_FILE);
        return {static_cast<char>(msg.payload.at(0)), json::parse(msg.payload.begin() + 1, msg.payload.end())};
    }
    fs::path inbox() const { return dir / "home" / "Desktop" / INBOX; }

    std::shared_ptr<WatchedClipboard> clip = std::make_shared<WatchedClipboard>();
    std::shared_ptr<LockedConn> conn;
    Socket viewer;
    std::unique_ptr<AgentXfer> xfer;
};

// ---- clipboard -----------------------------------------------------------------

using ClipTest = AgentXferTest;

TEST_F(ClipTest, TextHeldAtStartIsNotSentButALaterCopyIs) {
    clip->set_text("held at start");
    start();
    ASSERT_TRUE(clip->wait_reads(1));
    clip->set_text("copied later");
    EXPECT_EQ(next_clip(), "copied later");
    clip->set_text("broken \xff");
    EXPECT_EQ(next_clip(), "broken \uFFFD");  // what goes out is UTF-8
}

TEST_F(ClipTest, ReadsThatFailAtStartDoNotMakeTheStartTextNew) {
    clip->set_text("held at start");
    clip->fail_reads(2);  // e.g. another program holds the clipboard open
    start();
    ASSERT_TRUE(clip->wait_reads(3));
    ASSERT_TRUE(clip->wait_fresh_read());
    clip->set_text("copied later");
    EXPECT_EQ(next_clip(), "copied later");  // and not "held at start" before it
}

TEST_F(ClipTest, ViewerTextsAreAppliedInOrderAndNotEchoed) {
    start();
    ASSERT_TRUE(clip->wait_reads(1));
    xfer->on_clip(bytes("one"));
    xfer->on_clip(bytes("two \xff"));  // invalid UTF-8 is replaced
    ASSERT_TRUE(clip->wait_fresh_read());
    const auto writes = clip->writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(std::vector(writes.end() - 2, writes.end()), (std::vector<std::string>{"one", "two \uFFFD"}));

    // Only a local change goes back; the applied texts never do.
    clip->set_text("local");
    EXPECT_EQ(next_clip(), "local");
}

TEST_F(ClipTest, OnlyTextsOfAtMostMaxClipCodePointsAreSent) {
    start();
    ASSERT_TRUE(clip->wait_reads(1));
    std::string at_limit;
    for (std::size_t i = 0; i < MAX_CLIP; ++i) at_limit += "\u00e9";  // two bytes each
    clip->set_text(at_limit);
    EXPECT_EQ(next_clip(), at_limit);

    clip->set_text(std::string(MAX_CLIP + 1, 'x'));
    ASSERT_TRUE(clip->wait_fresh_read());
    clip->set_text("short");
    EXPECT_EQ(next_clip(), "short");  // the long text was skipped
}

TEST_F(ClipTest, NoTextSendsNothingAndKeepsTheLastText) {
    start();  // the clipboard starts without text
    ASSERT_TRUE(clip->wait_reads(1));
    ASSERT_TRUE(clip->wait_fresh_read());
    clip->set_text("first");
    EXPECT_EQ(next_clip(), "first");

    clip->set_no_text(true);  // e.g. a picture was copied
    ASSERT_TRUE(clip->wait_fresh_read());
    clip->set_no_text(false);  // "first" again: unchanged since it was sent
    ASSERT_TRUE(clip->wait_fresh_read());
    clip->set_text("second");
    EXPECT_EQ(next_clip(), "second");
}

TEST_F(ClipTest, DestroyingTheServiceStopsTheClipboardThread) {
    start();
    ASSERT_TRUE(clip->wait_reads(1));
    xfer.reset();
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (conn.use_count() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(conn.use_count(), 1);
}

// ---- files ---------------------------------------------------------------------

TEST_F(AgentXferTest, ReceivedFileTakesAFreeNameAndIsAnnounced) {
    fs::create_directories(inbox());
    write_file(inbox() / "a.txt", "old");
    write_file(dir / "a.txt", "new");
    start();
    for (const Bytes& payload : file_payloads(dir / "a.txt")) xfer->receive(payload);

    EXPECT_EQ(read_file(inbox() / "a.txt"), "old");
    EXPECT_EQ(read_file(inbox() / "a (1).txt"), "new");
    const auto [letter, body] = next_file_msg();
    EXPECT_EQ(letter, FILE_NOTICE);
    EXPECT_EQ(body, (json{{"msg", "Saved on remote desktop: a (1).txt"}}));
    EXPECT_NE(read_file(dir / "agent.log").find("received file " + (inbox() / "a (1).txt").string()),
              std::string::npos);
}

// A name from the viewer is stored and announced without its control
// characters ("_" in their place) and without direction controls, so that
// "\u202Etxt.exe" lands as "txt.exe" and not as a name that reads "exe.txt".
TEST_F(AgentXferTest, ReceivedNamesAreCleanedOfControlAndDirectionCharacters) {
    const struct {
        const char* sent;
        const char* stored;
    } cases[] = {
        {"\u202Etxt.exe", "txt.exe"},
        {"\x1B[31mred.txt", "_[31mred.txt"},
        {"two\r\nlines.txt", "two__lines.txt"},
        {"\u2066left\u2069\u200F.txt", "left.txt"},
    };
    start();
    std::uint32_t id = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ++id;
        xfer->receive(file_message(FILE_BEGIN, {{"id", id}, {"name", c.sent}, {"size", 1}}));
        xfer->receive(Bytes{FILE_DATA, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 'x'});
        xfer->receive(file_message(FILE_END, {{"id", id}}));
        EXPECT_EQ(read_file(inbox() / c.stored), "x");
        const json notice = {{"msg", std::string("Saved on remote desktop: ") + c.stored}};
        EXPECT_EQ(next_file_msg(), (std::pair<char, json>{FILE_NOTICE, notice}));
    }
    std::size_t stored = 0;
    for (const auto& e : fs::directory_iterator(inbox())) stored += e.is_regular_file();
    EXPECT_EQ(stored, std::size(cases));
}

// When the desktop's user cannot be told, nothing is done with the agent's
// own rights instead: the viewer is told why, once per file.
TEST_F(AgentXferTest, RefusedFileRightsAreNoticesAndNothingIsWritten) {
    const std::string reason = "the desktop's user cannot be told";
    fake.folders->refuse(reason);
    write_file(dir / "a.txt", std::string(CHUNK + 1, 'a'));
    start();
    for (const Bytes& payload : file_payloads(dir / "a.txt")) xfer->receive(payload);
    xfer->list("/");
    xfer->get({(dir / "a.txt").string()});

    std::vector<std::pair<char, json>> got;
    for (int i = 0; i < 3; ++i) got.push_back(next_file_msg());
    const std::vector<std::pair<char, json>> expected = {
        {FILE_NOTICE, {{"msg", "Could not save the file: " + reason}}},
        {FILE_NOTICE, {{"msg", "Could not list files: " + reason}}},
        {FILE_NOTICE, {{"msg", "Could not send files: " + reason}}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(fs::exists(inbox()));
    EXPECT_TRUE(log_has("refused a file from a viewer: " + reason));
}

TEST_F(AgentXferTest, CloseDeletesPartialFiles) {
    write_file(dir / "big.bin", std::string(CHUNK + 1, 'z'));
    start();
    const auto payloads = file_payloads(dir / "big.bin");
    xfer->receive(payloads[0]);  // begin
    xfer->receive(payloads[1]);  // first piece only
    ASSERT_TRUE(fs::exists(inbox() / "big.bin.part"));
    xfer->close();
    EXPECT_TRUE(fs::is_empty(inbox()));
}

TEST_F(AgentXferTest, GetSkipsNonFilesAndReportsUnreadableOnes) {
    fs::create_directories(dir / "src");
    write_file(dir / "src" / "b.txt", std::string(CHUNK + 7, 'b'));
    // A regular file whose reading fails even for root.
    const std::string unreadable = "/proc/self/mem";
    start();
    xfer->get({(dir / "src").string(), (dir / "src" / "missing.txt").string(), unreadable,
               (dir / "src" / "b.txt").string()});

    TempDir got;
    std::optional<fs::path> received;
    FileReceiver rx([&] { return got.path(); }, [&](const fs::path& p) { received = p; });
    std::vector<json> notices;
    while (!received) {
        const Message msg = recv_msg(viewer);
        ASSERT_EQ(msg.type, MSG_FILE);
        if (const auto shown = rx.handle(msg.payload)) notices.push_back(shown->second);
    }
    const std::string reason = std::error_code(EIO, std::generic_category()).message();
    const json expected = {{"msg", "Could not send " + unreadable + ": " + reason}};
    EXPECT_EQ(notices, std::vector<json>{expected});
    EXPECT_EQ(received->filename(), "b.txt");
    EXPECT_EQ(read_file(*received), read_file(dir / "src" / "b.txt"));
}

TEST_F(AgentXferTest, ListingUsesTheSessionUsersExistingShortcuts) {
    fake.sessions->set_user(1, "alice");
    const fs::path home = dir / "alice";
    fake.folders->set_home("alice", home);
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Downloads");
    write_file(home / "Downloads" / "f.txt", "f");
    start();

    xfer->list("");
    auto [letter, body] = next_file_msg();
    EXPECT_EQ(letter, FILE_LISTING);
    json items = json::array();
    for (const std::string label : {"Documents", "Downloads"})
        items.push_back({{"n", label}, {"d", true}, {"p", (home / label).string()}});
    items.push_back({{"n", "/"}, {"d", true}, {"p", "/"}});
    EXPECT_EQ(body, (json{{"path", ""}, {"items", items}}));

    const std::string folder = (home / "Downloads").string();
    xfer->list(folder);
    std::tie(letter, body) = next_file_msg();
    EXPECT_EQ(body["path"], folder);
    ASSERT_EQ(body["items"].size(), 1u);
    EXPECT_EQ(body["items"][0]["n"], "f.txt");
}

// ---- folder rules --------------------------------------------------------------

class InboxTest : public test::AgentTest {};

TEST_F(InboxTest, InboxFollowsTheUsersHomeAndFallsBack) {
    struct Case {
        const char* name;
        std::string user;                // signed in to the agent's session
        bool home_known;                 // the folder service knows a home for alice
        std::vector<std::string> dirs;   // folders that exist
        std::string home, inbox;         // expected, relative to the case's folder
    };
    const std::string pub = std::string("public/Desktop/") + INBOX;
    const std::vector<Case> cases = {
        {"user desktop", "alice", true, {"alice/Desktop", "own/Desktop"}, "alice", "alice/Desktop"},
        {"onedrive desktop", "alice", true, {"alice/OneDrive/Desktop"}, "alice", "alice/OneDrive/Desktop"},
        {"desktop first", "alice", true, {"alice/OneDrive/Desktop", "alice/Desktop"}, "alice", "alice/Desktop"},
        {"no desktop", "alice", true, {"alice", "own/Desktop"}, "alice", ""},
        {"home missing", "alice", true, {"own/Desktop"}, "own", "own/Desktop"},
        {"home unknown", "alice", false, {"alice/Desktop", "own/Desktop"}, "own", "own/Desktop"},
        {"logon screen", "", true, {"alice/Desktop", "own/OneDrive/Desktop"}, "own", "own/OneDrive/Desktop"},
    };
    fake.sessions->set_process_session(2);
    fake.sessions->set_user(1, "someone else");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        fake.folders = std::make_shared<platform::fake::FakeFolders>();
        fake.install();
        fake.sessions->set_user(2, c.user);
        if (c.home_known) fake.folders->set_home("alice", root / "alice");
        fake.folders->set_own_profile(root / "own");
        fake.folders->set_public_folder(root / "public");
        for (const std::string& d : c.dirs) fs::create_directories(root / d);

        EXPECT_EQ(session_user(platform::current()), c.user);
        EXPECT_EQ(user_home(platform::current()), root / c.home);
        EXPECT_EQ(inbox_dir(platform::current()), c.inbox.empty() ? root / pub : root / c.inbox / INBOX);
    }
}

TEST_F(InboxTest, RulesAreEvaluatedAtEachCall) {
    fake.folders->set_own_profile(dir / "own");
    fake.folders->set_public_folder(dir / "public");
    EXPECT_EQ(inbox_dir(platform::current()), dir / "public" / "Desktop" / INBOX);
    fs::create_directories(dir / "own" / "Desktop");
    EXPECT_EQ(inbox_dir(platform::current()), dir / "own" / "Desktop" / INBOX);
}

}  // namespace
}  // namespace orvane::agent
