#include "orvane/human_size.h"
#include "orvane/locked_conn.h"
#include "orvane/throttle.h"
#include "orvane/utf8.h"
#include "orvane/xfer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace orvane {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// ---- helpers ------------------------------------------------------------------

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes begin_msg(std::uint32_t id, const std::string& name, std::uint64_t size = 0) {
    return file_message(FILE_BEGIN, {{"id", id}, {"name", name}, {"size", size}});
}

Bytes data_msg(std::uint32_t id, std::string_view bytes) {
    Bytes out(5 + bytes.size());
    out[0] = static_cast<std::uint8_t>(FILE_DATA);
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    std::copy(bytes.begin(), bytes.end(), out.begin() + 5);
    return out;
}

Bytes end_msg(std::uint32_t id) { return file_message(FILE_END, {{"id", id}}); }

json body_of(const Bytes& payload) { return parse_json(payload.data() + 1, payload.size() - 1); }

std::uint32_t data_id(const Bytes& payload) {
    return (std::uint32_t{payload[1]} << 24) | (std::uint32_t{payload[2]} << 16) |
           (std::uint32_t{payload[3]} << 8) | std::uint32_t{payload[4]};
}

// Every entry under `root`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `send` on its own thread, writing to `out`, and feeds every message
// arriving on `in` into `rx` until `ends` end messages have passed. Returns
// the payloads in arrival order.
std::vector<Bytes> pump(Stream& out, Stream& in, FileReceiver& rx, int ends,
                        const std::function<void()>& send) {
    in.set_recv_timeout(20);  // a sender failure must not hang the test
    auto sender = std::async(std::launch::async, send);
    std::vector<Bytes> got;
    try {
        for (int seen = 0; seen < ends;) {
            Message msg = recv_msg(in);
            EXPECT_EQ(msg.type, MSG_FILE);
            rx.handle(msg.payload);
            if (msg.payload.at(0) == FILE_END) ++seen;
            got.push_back(std::move(msg.payload));
        }
    } catch (...) {
        out.close();  // wakes a sender blocked on a connection nobody reads
        sender.wait();
        throw;
    }
    sender.get();
    return got;
}

// A receiver into `folder` that records finished paths and progress reports.
struct Inbox {
    explicit Inbox(fs::path folder)
        : folder(std::move(folder)),
          rx([this] { return this->folder; }, [this](const fs::path& p) { done.push_back(p); },
             [this](const std::string& name, std::uint64_t got, std::uint64_t size) {
                 progress.push_back({name, got, size});
             },
             [this](const std::string& name, const std::string& reason) { failed.push_back({name, reason}); }) {}

    struct Report {
        std::string name;
        std::uint64_t received, size;
        bool operator==(const Report&) const = default;
    };
    fs::path folder;
    std::vector<fs::path> done;
    std::vector<Report> progress;
    std::vector<std::pair<std::string, std::string>> failed;  // name, reason
    FileReceiver rx;
};

// ---- sending and receiving over a socket ----------------------------------------

TEST(SendFileTest, ChunksFilesAndReassemblesThem) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {CHUNK, {CHUNK}},
        {CHUNK + 1, {CHUNK, 1}},
        {3 * CHUNK + 7, {CHUNK, CHUNK, CHUNK, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const fs::path src = dir / "source.bin";
        const std::string content = random_bytes(c.size, static_cast<unsigned>(c.size));
        write_file(src, content);
        Inbox inbox(dir / "inbox");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> sent_reports;
        test::TcpPair link = test::make_tcp_pair();

        const auto got = pump(link.client, link.server, inbox.rx, 1, [&] {
            send_file(link.client, src, [&](std::uint64_t sent, std::uint64_t size) {
                sent_reports.emplace_back(sent, size);
            });
        });

        ASSERT_EQ(got.size(), c.chunks.size() + 2);
        ASSERT_EQ(got.front().at(0), FILE_BEGIN);
        const json begin = body_of(got.front());
        const auto id = begin.at("id").get<std::uint32_t>();
        EXPECT_EQ(begin, json({{"id", id}, {"name", "source.bin"}, {"size", c.size}}));
        std::uint64_t total = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> expected_reports;
        std::vector<Inbox::Report> expected_progress;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const Bytes& d = got[i + 1];
            ASSERT_EQ(d.at(0), FILE_DATA);
            EXPECT_EQ(data_id(d), id);
            EXPECT_EQ(d.size(), 5 + c.chunks[i]);
            total += c.chunks[i];
            expected_reports.emplace_back(total, c.size);
            expected_progress.push_back({"source.bin", total, c.size});
        }
        ASSERT_EQ(got.back().at(0), FILE_END);
        EXPECT_EQ(body_of(got.back()), json({{"id", id}}));
        EXPECT_EQ(sent_reports, expected_reports);
        EXPECT_EQ(inbox.progress, expected_progress);

        EXPECT_EQ(inbox.done, std::vector<fs::path>{dir / "inbox" / "source.bin"});
        EXPECT_EQ(read_file(dir / "inbox" / "source.bin"), content);
        EXPECT_EQ(tree(dir / "inbox"), std::vector<std::string>{"source.bin"});
        EXPECT_EQ(inbox.rx.open_transfers(), 0u);
    }
}

TEST(SendFileTest, MissingFileFailsBeforeSendingAnything) {
    TempDir dir;
    test::TcpPair link = test::make_tcp_pair();
    EXPECT_THROW(send_file(link.client, dir / "missing.txt"), FileError);
    send_msg(link.client, MSG_CLIP, std::string_view("marker"));
    link.server.set_recv_timeout(20);
    const Message first = recv_msg(link.server);
    EXPECT_EQ(first.type, MSG_CLIP);
}

TEST(LockedConnTest, TwoFilesFromTwoThreadsArriveIntact) {
    TempDir dir;
    const std::string a = random_bytes(5 * CHUNK + 11, 1);
    const std::string b = random_bytes(3 * CHUNK + 5, 2);
    write_file(dir / "a.bin", a);
    write_file(dir / "b.bin", b);

    // Over plain TCP only the wrapper's lock keeps messages whole; over TLS
    // the wrapper must at least not get in the way.
    const auto run = [&](Stream& sender_side, Stream& receiver_side, const fs::path& folder) {
        LockedConn conn(sender_side);
        Inbox inbox(folder);
        const auto got = pump(conn, receiver_side, inbox.rx, 2, [&] {
            auto other = std::async(std::launch::async, [&] { send_file(conn, dir / "a.bin"); });
            send_file(conn, dir / "b.bin");
            other.get();
        });
        std::set<std::uint32_t> ids;
        for (const Bytes& p : got)
            if (p[0] == FILE_BEGIN) ids.insert(body_of(p).at("id").get<std::uint32_t>());
        EXPECT_EQ(ids.size(), 2u);
        EXPECT_EQ(read_file(folder / "a.bin"), a);
        EXPECT_EQ(read_file(folder / "b.bin"), b);
    };
    {
        SCOPED_TRACE("tcp");
        test::TcpPair tcp = test::make_tcp_pair();
        // A small send buffer splits every message into many partial sends.
        const int small = 4096;
        ASSERT_EQ(::setsockopt(tcp.client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        run(tcp.client, tcp.server, dir / "tcp");
    }
    {
        SCOPED_TRACE("tls");
        test::TlsPair tls = test::make_tls_pair();
        run(*tls.server, *tls.client, dir / "tls");
    }
}

// ---- transfer ids -----------------------------------------------------------

TEST(XferIdTest, CounterWrapsToOne) {
    _set_next_transfer_id(MAX_TRANSFER_ID - 1);
    EXPECT_EQ(next_transfer_id(), MAX_TRANSFER_ID - 1);
    EXPECT_EQ(next_transfer_id(), MAX_TRANSFER_ID);
    EXPECT_EQ(next_transfer_id(), 1u);
    EXPECT_EQ(next_transfer_id(), 2u);
}

TEST(XferIdTest, ConcurrentCallersNeverShareAnId) {
    constexpr int per_thread = 20000;
    const auto take = [] {
        std::vector<std::uint32_t> ids(per_thread);
        for (auto& id : ids) id = next_transfer_id();
        return ids;
    };
    auto other = std::async(std::launch::async, take);
    std::vector<std::uint32_t> all = take();
    const auto more = other.get();
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(std::set<std::uint32_t>(all.begin(), all.end()).size(), all.size());
}

// ---- the receiver -----------------------------------------------------------

TEST(FileReceiverTest, HostileNamesStayInsideTheFolder) {
    const std::vector<std::string> names = {
        "../evil",          "..\\..\\Windows\\evil.exe", "/etc/passwd", "C:\\Windows\\win.ini",
        "C:..\\up",         "..",                        ".",           "sub/..",
        "dir/",             "/",                         "a/b/../../c", std::string("ev\0il", 5),
        "   ../  spaced  ",
    };
    TempDir dir;
    Inbox inbox(dir / "inbox");
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        inbox.rx.handle(begin_msg(i, names[i]));
        inbox.rx.handle(data_msg(i, "content " + std::to_string(i)));
        inbox.rx.handle(end_msg(i));
        ASSERT_EQ(inbox.done.size(), i + 1);
        EXPECT_EQ(inbox.done[i].parent_path(), dir / "inbox");
        EXPECT_EQ(read_file(inbox.done[i]), "content " + std::to_string(i));
    }
    // Only the inbox itself, holding one plain file per name.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename());
    EXPECT_EQ(top, std::vector<std::string>{"inbox"});
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "inbox")) {
        EXPECT_TRUE(e.is_regular_file()) << e.path();
        EXPECT_NE(e.path().extension(), ".part");
        ++files;
    }
    EXPECT_EQ(files, names.size());
}

TEST(FileReceiverTest, LinkNamedLikeThePartialFileIsNeverWrittenThrough) {
    TempDir dir;
    fs::create_directory(dir / "inbox");
    fs::create_symlink(dir / "outside", dir / "inbox" / "a.txt.part");  // dangling
    Inbox inbox(dir / "inbox");
    inbox.rx.handle(begin_msg(1, "a.txt"));
    inbox.rx.handle(data_msg(1, "x"));
    inbox.rx.handle(end_msg(1));
    EXPECT_EQ(inbox.done, std::vector<fs::path>{dir / "inbox" / "a (1).txt"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "outside")));
}

TEST(FileReceiverTest, SimultaneousBeginsNeverShareAName) {
    TempDir dir;
    // Two transfers of one name interleaved in one receiver.
    Inbox inbox(dir.path());
    inbox.rx.handle(begin_msg(1, "report.pdf"));
    inbox.rx.handle(begin_msg(2, "report.pdf"));
    inbox.rx.handle(data_msg(1, "one"));
    inbox.rx.handle(data_msg(2, "two"));
    inbox.rx.handle(end_msg(2));
    inbox.rx.handle(end_msg(1));
    EXPECT_EQ(read_file(dir / "report.pdf"), "one");
    EXPECT_EQ(read_file(dir / "report (1).pdf"), "two");

    // Two receivers racing for the same name in one folder: each file is
    // begun, written and ended while the other side picks names.
    constexpr std::uint32_t per_receiver = 200;
    const auto receive_all = [&] {
        Inbox racer(dir / "race");
        for (std::uint32_t id = 0; id < per_receiver; ++id) {
            racer.rx.handle(begin_msg(id, "same.txt"));
            racer.rx.handle(data_msg(id, "x"));
            racer.rx.handle(end_msg(id));
        }
        return racer.done;
    };
    auto other = std::async(std::launch::async, receive_all);
    std::vector<fs::path> done = receive_all();
    const auto more = other.get();
    done.insert(done.end(), more.begin(), more.end());
    EXPECT_EQ(std::set<fs::path>(done.begin(), done.end()).size(), 2 * per_receiver);
    EXPECT_EQ(tree(dir / "race").size(), 2 * per_receiver);
}

TEST(FileReceiverTest, UnknownIdsAndOtherSubtypesAreIgnored) {
    TempDir dir;
    Inbox inbox(dir / "inbox");
    for (const Bytes& payload : {data_msg(99, "stray"), end_msg(99), Bytes{}, raw("X{}"),
                                 raw("b{\"id\":1,\"name\":\"a\"}")})
        EXPECT_EQ(inbox.rx.handle(payload), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "inbox"));
    EXPECT_TRUE(inbox.done.empty());

    // The receiver still works afterwards.
    inbox.rx.handle(begin_msg(1, "a.txt"));
    inbox.rx.handle(end_msg(1));
    EXPECT_EQ(inbox.done, std::vector<fs::path>{dir / "inbox" / "a.txt"});
}

TEST(FileReceiverTest, MalformedMessagesThrow) {
    const char* const payloads[] = {
        "B{",
        "B[1,2]",
        "B{\"id\":1}",
        "B{\"name\":\"a\"}",
        "B{\"id\":\"1\",\"name\":\"a\"}",
        "B{\"id\":1.5,\"name\":\"a\"}",
        "B{\"id\":-1,\"name\":\"a\"}",
        "B{\"id\":1,\"name\":5}",
        "B{\"id\":1,\"name\":\"a\",\"size\":\"big\"}",
        "B{\"id\":1,\"name\":\"a\",\"size\":null}",
        "E",
        "E{}",
        "Enot json",
        "Lnot json",
        "D",
        "D\x01\x02\x03",
    };
    TempDir dir;
    Inbox inbox(dir.path());
    inbox.rx.handle(begin_msg(1, "open.txt"));
    for (const char* p : payloads) {
        SCOPED_TRACE(p);
        EXPECT_THROW(inbox.rx.handle(raw(p)), ValueError);
    }
    EXPECT_EQ(inbox.rx.open_transfers(), 1u);
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"open.txt.part"});
}

TEST(FileReceiverTest, ListingAndNoticeAreReturnedWithTheirLetter) {
    TempDir dir;
    Inbox inbox(dir.path());
    const json notice = {{"msg", "Saved a.txt"}};
    const json listing = {{"path", "/x"}, {"items", json::array()}};
    const Bytes n = file_message(FILE_NOTICE, notice);
    EXPECT_EQ(n, raw("N" + to_json(notice)));
    EXPECT_EQ(inbox.rx.handle(n), std::pair(std::string("N"), notice));
    EXPECT_EQ(inbox.rx.handle(file_message(FILE_LISTING, listing)), std::pair(std::string("L"), listing));
}

TEST(FileReceiverTest, AbortDeletesPartialFilesAndDropsLaterData) {
    TempDir dir;
    write_file(dir / "keep.txt", "mine");
    Inbox inbox(dir.path());
    inbox.rx.handle(begin_msg(1, "a.txt"));
    inbox.rx.handle(begin_msg(2, "b.txt"));
    inbox.rx.handle(data_msg(1, "partial"));
    inbox.rx.abort();
    EXPECT_EQ(inbox.rx.open_transfers(), 0u);
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"keep.txt"});

    inbox.rx.handle(data_msg(1, "late"));
    inbox.rx.handle(end_msg(2));
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"keep.txt"});
    EXPECT_TRUE(inbox.done.empty());
}

TEST(FileReceiverTest, DestroyedReceiverKeepsItsPartialFiles) {
    TempDir dir;
    {
        Inbox inbox(dir.path());
        inbox.rx.handle(begin_msg(1, "cut.bin", 100));
        inbox.rx.handle(data_msg(1, "first half"));
    }
    EXPECT_EQ(read_file(dir / "cut.bin.part"), "first half");
}

TEST(FileReceiverTest, ABeginUnderALiveIdEndsTheOlderTransferAndRemovesItsPart) {
    TempDir dir;
    Inbox inbox(dir.path());
    inbox.rx.handle(begin_msg(7, "old.txt"));
    inbox.rx.handle(data_msg(7, "old"));
    inbox.rx.handle(raw("B{\"id\":7,\"name\":\"new.txt\"}"));  // no size: reported as 0
    inbox.rx.handle(data_msg(7, "new"));
    inbox.rx.handle(end_msg(7));
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"new.txt"}) << "nothing of the older one stays";
    EXPECT_EQ(read_file(dir / "new.txt"), "new");
    EXPECT_EQ(inbox.progress.back(), (Inbox::Report{"new.txt", 3, 0}));
    ASSERT_EQ(inbox.failed.size(), 1u);
    EXPECT_EQ(inbox.failed[0].first, "old.txt");
}

TEST(FileReceiverTest, BeyondTheOpenTransfersABeginFailsAtOnce) {
    TempDir dir;
    Inbox inbox(dir.path());
    for (std::uint32_t id = 1; id <= MAX_OPEN_TRANSFERS; ++id) inbox.rx.handle(begin_msg(id, "f.bin"));
    inbox.rx.handle(begin_msg(1000, "one too many.bin"));
    EXPECT_EQ(inbox.rx.open_transfers(), MAX_OPEN_TRANSFERS);
    EXPECT_EQ(inbox.failed, (std::vector<std::pair<std::string, std::string>>{{"one too many.bin", "too many files at once"}}));
    EXPECT_EQ(tree(dir.path()).size(), MAX_OPEN_TRANSFERS);
    inbox.rx.handle(end_msg(1));
    inbox.rx.handle(begin_msg(1001, "room again.bin"));
    EXPECT_EQ(inbox.rx.open_transfers(), MAX_OPEN_TRANSFERS);
}

// A receiver with a size limit refuses a file announced above it at once, and
// one whose bytes pass it on the way: nothing of it stays on disk, later
// messages for it are ignored, and the failure names the limit.
TEST(FileReceiverTest, AFileOverTheSizeLimitIsRefusedAndLeavesNothing) {
    const struct {
        const char* what;
        std::uint64_t announced;
        std::vector<std::string> pieces;
        bool kept;
    } cases[] = {
        {"exactly the limit", 10, {"12345", "67890"}, true},
        {"announced above the limit", 11, {"x"}, false},
        {"announced below, sends more", 4, {"123456", "78901"}, false},
        {"announced as 0, sends more in one piece", 0, {"12345678901"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Inbox inbox(dir.path());
        inbox.rx.set_max_size(10);
        inbox.rx.handle(begin_msg(1, "big.bin", c.announced));
        for (const std::string& piece : c.pieces) inbox.rx.handle(data_msg(1, piece));
        inbox.rx.handle(end_msg(1));
        EXPECT_EQ(inbox.rx.open_transfers(), 0u);
        if (c.kept) {
            EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"big.bin"});
            EXPECT_EQ(read_file(dir / "big.bin"), "1234567890");
            EXPECT_TRUE(inbox.failed.empty());
        } else {
            EXPECT_TRUE(tree(dir.path()).empty()) << "no partial or final file stays";
            EXPECT_TRUE(inbox.done.empty());
            const std::pair<std::string, std::string> refused{"big.bin", "over the 10 B limit for one file"};
            EXPECT_EQ(inbox.failed, std::vector{refused});
        }
    }
}

TEST(FileReceiverTest, ALongNameOfWideCharactersIsSavedUnderACutName) {
    TempDir dir;
    Inbox inbox(dir.path());
    std::string wide;
    for (int i = 0; i < 180; ++i) wide += "\u65E5";  // 3 bytes each: 540 in all
    inbox.rx.handle(begin_msg(1, wide + ".txt"));
    inbox.rx.handle(data_msg(1, "x"));
    inbox.rx.handle(end_msg(1));
    ASSERT_EQ(inbox.done.size(), 1u) << (inbox.failed.empty() ? "" : inbox.failed[0].second);
    EXPECT_LE(inbox.done[0].filename().string().size(), 240u);
    EXPECT_EQ(read_file(inbox.done[0]), "x");
}

TEST(FileReceiverTest, AnInboxThatIsALinkReceivesNothing) {
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "inbox");
    Inbox inbox(dir / "inbox");
    inbox.rx.handle(begin_msg(1, "a.txt"));
    inbox.rx.handle(data_msg(1, "x"));
    inbox.rx.handle(end_msg(1));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    ASSERT_EQ(inbox.failed.size(), 1u);
    EXPECT_NE(inbox.failed[0].second.find("is a link, not a folder"), std::string::npos) << inbox.failed[0].second;
}

// Once created, the partial file is written through its own descriptor: a
// link put in its place later never leads the writes anywhere.
TEST(FileReceiverTest, APartialFileSwappedForALinkNeverWritesThroughIt) {
    TempDir dir;
    write_file(dir / "victim", "precious");
    fs::create_directory(dir / "inbox");
    Inbox inbox(dir / "inbox");
    inbox.rx.handle(begin_msg(1, "a.txt"));
    fs::remove(dir / "inbox" / "a.txt.part");
    fs::create_symlink(dir / "victim", dir / "inbox" / "a.txt.part");
    inbox.rx.handle(data_msg(1, "overwritten"));
    inbox.rx.handle(end_msg(1));
    EXPECT_EQ(read_file(dir / "victim"), "precious");
}

TEST(FileReceiverTest, EndReplacesAFileThatAppearedMeanwhile) {
    TempDir dir;
    Inbox inbox(dir.path());
    inbox.rx.handle(begin_msg(1, "a.txt", 4));
    write_file(dir / "a.txt", "intruder");
    inbox.rx.handle(data_msg(1, "mine"));
    inbox.rx.handle(end_msg(1));
    EXPECT_EQ(read_file(dir / "a.txt"), "mine");
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST(FileReceiverTest, AFolderThatCannotBeCreatedFailsOnlyThatTransfer) {
    TempDir dir;
    write_file(dir / "blocker", "");
    Inbox inbox(dir / "blocker" / "inbox");
    EXPECT_NO_THROW(inbox.rx.handle(begin_msg(1, "a.txt")));
    EXPECT_NO_THROW(inbox.rx.handle(data_msg(1, "x")));
    EXPECT_NO_THROW(inbox.rx.handle(end_msg(1)));
    ASSERT_EQ(inbox.failed.size(), 1u);
    EXPECT_EQ(inbox.failed[0].first, "a.txt");
    EXPECT_TRUE(inbox.done.empty());
}

// The admit hook sees each name as sent, before anything is made: a file it
// refuses leaves no folder and no file, its pieces are dropped, and the
// failure carries the hook's reason under the name as it shows.
TEST(FileReceiverTest, AFileTheAdmitHookRefusesLeavesNoTrace) {
    TempDir dir;
    Inbox inbox(dir / "inbox");
    std::vector<std::string> asked;
    inbox.rx.set_admit([&](const std::string& name) -> std::optional<std::string> {
        asked.push_back(name);
        if (name == "wanted.txt") return std::nullopt;
        return "not wanted";
    });
    const std::string hostile = "..\\\u202Etxt.exe";
    inbox.rx.handle(begin_msg(1, hostile, 3));
    inbox.rx.handle(data_msg(1, "bad"));
    inbox.rx.handle(end_msg(1));
    EXPECT_FALSE(fs::exists(dir / "inbox"));
    EXPECT_EQ(inbox.rx.open_transfers(), 0u);
    EXPECT_TRUE(inbox.progress.empty());
    const std::pair<std::string, std::string> refused{"..\\txt.exe", "not wanted"};
    EXPECT_EQ(inbox.failed, std::vector{refused});

    inbox.rx.handle(begin_msg(2, "wanted.txt", 4));
    inbox.rx.handle(data_msg(2, "good"));
    inbox.rx.handle(end_msg(2));
    EXPECT_EQ(inbox.done, std::vector<fs::path>{dir / "inbox" / "wanted.txt"});
    EXPECT_EQ(read_file(dir / "inbox" / "wanted.txt"), "good");
    EXPECT_EQ(asked, (std::vector<std::string>{hostile, "wanted.txt"}));
}

// ---- names ------------------------------------------------------------------

TEST(SafeNameTest, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"../../etc/passwd", "passwd"},
        {"C:evil", "evil"},
        {"C:\\Users\\me\\a.txt", "a.txt"},
        {"C:", "file"},
        {"", "file"},
        {"   ", "file"},
        {" \t a b.txt \r\n", "a b.txt"},
        {"\u00A0report.pdf\u3000\u2003", "report.pdf"},  // Unicode spaces count as white space
        {"\u00A0\u202F", "file"},
        {"\u00A0x\xFF", "x\xFF"},                       // a broken byte is not white space
        {"dir/", "file"},
        {"a<b", "a_b"},
        {"a>b", "a_b"},
        {"ab:c", "ab_c"},
        {"a\"b", "a_b"},
        {"a|b", "a_b"},
        {"a?b", "a_b"},
        {"a*b", "a_b"},
        {"a/b", "b"},
        {"a\\b", "b"},
        {std::string("ev\0il", 5), "ev_il"},
        {"ä ü-_.,;'!@#$%^&()[]{}=+~`日本 🎉.txt", "ä ü-_.,;'!@#$%^&()[]{}=+~`日本 🎉.txt"},
        {std::string(300, 'x'), std::string(180, 'x')},
        // Control characters inside a name become "_"; direction controls go.
        {"\x1B[31mred.txt", "_[31mred.txt"},
        {"two\r\nlines.txt", "two__lines.txt"},
        {"bell\x07" "del\x7F.txt", "bell_del_.txt"},
        {"c1\u0080\u009F.txt", "c1__.txt"},
        {"\u202Etxt.exe", "txt.exe"},
        {"a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u202Cg\u202Dh\u2066i\u2067j\u2068k\u2069l", "abcdefghijkl"},
        {"\u202E \u202E", "file"},
        {"\u202E  report.pdf \u2069", "report.pdf"},
        // Other invisible or right-to-left characters are the name's own.
        {"zero\u200Bwidth\u200D.txt", "zero\u200Bwidth\u200D.txt"},
        {"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627.txt",
         "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627.txt"},
        {"broken\x80\xC2.txt", "broken\x80\xC2.txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_name(in), out) << in;

    // Cut by characters, then by bytes at a character's edge.
    std::string two, two_cut, three, three_cut;
    for (int i = 0; i < 300; ++i) two += "é", three += "\u65E5";
    for (int i = 0; i < 120; ++i) two_cut += "é";
    for (int i = 0; i < 80; ++i) three_cut += "\u65E5";
    EXPECT_EQ(safe_name(two), two_cut);
    EXPECT_EQ(safe_name(three), three_cut);
    std::string cut_inside = "x", kept = "x";
    for (int i = 0; i < 80; ++i) cut_inside += "\u65E5";  // 241 bytes: the last character would be split
    for (int i = 0; i < 79; ++i) kept += "\u65E5";
    EXPECT_EQ(safe_name(cut_inside), kept);
}

// The form a name from the other side is shown and stored in: every
// control character is "_", every direction control is gone, the rest
// (invalid bytes too) stays as it came.
TEST(PrintableNameTest, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {std::string("nul\0.txt", 8), "nul_.txt"},
        {"\t\n\r\x1B\x7F", "_____"},
        {"\u0080\u0085\u009F\u00A0", "___\u00A0"},  // C1 controls; no-break space is not one
        {"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", ""},
        {"\u200B\u200D\u2060\u2028", "\u200B\u200D\u2060\u2028"},
        {"\xE2\x80", "\xE2\x80"},  // a cut U+202E is not one
        {"\xFF\xFE", "\xFF\xFE"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(printable_name(in), out) << in;
}

TEST(UniquePathTest, Table) {
    struct Case {
        std::vector<std::string> existing;
        std::string name, expected;
    };
    const Case cases[] = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report (1).pdf"},
        {{"report.pdf", "report (1).pdf.part"}, "report.pdf", "report (2).pdf"},
        {{"report.pdf.part"}, "report.pdf", "report (1).pdf"},
        {{".profile"}, ".profile", ".profile (1)"},
        {{"..x"}, "..x", "..x (1)"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"README", "README (1)"}, "README", "README (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& name : c.existing) write_file(dir / name, "");
        EXPECT_EQ(unique_path(dir.path(), c.name), dir / c.expected);
    }
}

TEST(UniquePathTest, DanglingLinkTakesItsName) {
    TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "a.txt");
    fs::create_symlink(dir / "nowhere", dir / "a (1).txt.part");
    EXPECT_EQ(unique_path(dir.path(), "a.txt"), dir / "a (2).txt");
}

// ---- listings ---------------------------------------------------------------

std::vector<std::string> names_of(const json& listing) {
    std::vector<std::string> out;
    for (const json& item : listing.at("items")) out.push_back(item.at("n").get<std::string>());
    return out;
}

TEST(ListDirTest, DirectoriesFirstCaseInsensitiveAndCapped) {
    TempDir dir;
    const char* const dir_cases[] = {"dir", "DIR", "Dir"};
    const char* const file_cases[] = {"file", "FILE", "File"};
    std::vector<std::string> expected;
    const auto numbered = [](const char* prefix, int i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%04d", prefix, i);
        return std::string(name);
    };
    // Created in reverse so that enumeration order does not help.
    for (int i = 599; i >= 0; --i) fs::create_directory(dir / numbered(dir_cases[i % 3], i));
    for (int i = 5399; i >= 0; --i) write_file(dir / numbered(file_cases[i % 3], i), "");
    for (int i = 0; i < 600; ++i) expected.push_back(numbered(dir_cases[i % 3], i));
    for (int i = 0; i < 4400; ++i) expected.push_back(numbered(file_cases[i % 3], i));

    const json listing = list_dir(dir.path().string(), {});
    EXPECT_EQ(listing.at("path"), dir.path().string());
    EXPECT_FALSE(listing.contains("error"));
    EXPECT_EQ(names_of(listing), expected);
    for (std::size_t i = 0; i < 5000; i += 599)
        EXPECT_EQ(listing["items"][i].at("d"), i < 600) << i;
}

TEST(ListDirTest, EntriesFollowLinksAndSkipUnreadableOnes) {
    TempDir dir;
    write_file(dir / "data.bin", std::string(1234, 'x'));
    const timespec when[2] = {{1000000000, 700000000}, {1000000000, 700000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "data.bin").c_str(), when, 0), 0);
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "link-to-sub");
    fs::create_symlink(dir / "data.bin", dir / "link-to-data");
    fs::create_symlink(dir / "missing", dir / "dangling");

    const std::string asked = dir.path().string();
    const json listing = list_dir(asked, {});
    EXPECT_EQ(names_of(listing),
              (std::vector<std::string>{"link-to-sub", "sub", "data.bin", "link-to-data"}));
    const json& items = listing.at("items");
    EXPECT_EQ(items[2], json({{"n", "data.bin"},
                              {"d", false},
                              {"p", (fs::path(asked) / "data.bin").string()},
                              {"s", 1234},
                              {"m", 1000000000}}));
    EXPECT_EQ(items[0].at("d"), true);
    EXPECT_EQ(items[0].at("s"), 0);
    EXPECT_EQ(items[3].at("s"), 1234);
    EXPECT_EQ(items[3].at("m"), 1000000000);
}

TEST(ListDirTest, UnicodeAndUndecodableNames) {
    TempDir dir;
    for (const char* name : {"Zebra", "äpfel", "Ärger", "apple", "bad\xff"}) write_file(dir / name, "");
    const json listing = list_dir(dir.path().string(), {});
    // Sent as text, the undecodable byte becomes U+FFFD.
    const json sent = parse_json(to_json(listing));
    EXPECT_EQ(names_of(sent),
              (std::vector<std::string>{"apple", "bad\xEF\xBF\xBD", "Zebra", "äpfel", "Ärger"}));
}

// Permissions do not stop root: while it lives, this thread's file rights
// are nobody's (fsuid, which the kernel keeps per thread).
struct WithoutRootsFileRights {
    WithoutRootsFileRights() : was_root(::geteuid() == 0) {
        if (was_root) ::syscall(SYS_setfsuid, 65534);
    }
    ~WithoutRootsFileRights() {
        if (was_root) ::syscall(SYS_setfsuid, 0);
    }
    bool was_root;
};

TEST(ListDirTest, UnreadableFolderGivesTheErrorForm) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    write_file(dir / "plain.txt", "");
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::none);
    struct Case {
        std::string path;
        int err;
    };
    const Case cases[] = {
        {(dir / "missing").string(), ENOENT}, {(dir / "plain.txt").string(), ENOTDIR}, {(dir / "locked").string(), EACCES}};
    const WithoutRootsFileRights as_a_user;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list_dir(c.path, {}), json({{"path", c.path},
                                              {"items", json::array()},
                                              {"error", std::generic_category().message(c.err)}}));
    }
}

TEST(ListDirTest, RootListsExistingShortcutsThenTheRoot) {
    TempDir dir;
    fs::create_directory(dir / "home");
    fs::create_directory(dir / "desk");
    write_file(dir / "file", "");
    const Shortcuts shortcuts = {{"Home", (dir / "home").string()},
                                 {"Gone", (dir / "gone").string()},
                                 {"NotADir", (dir / "file").string()},
                                 {"Desktop", (dir / "desk").string()}};
    const json expected = {
        {"path", ""},
        {"items",
         {{{"n", "Home"}, {"d", true}, {"p", (dir / "home").string()}},
          {{"n", "Desktop"}, {"d", true}, {"p", (dir / "desk").string()}},
          {{"n", "/"}, {"d", true}, {"p", "/"}}}}};
    EXPECT_EQ(list_dir("", shortcuts), expected);
}

// ---- display helpers and clipboard text ---------------------------------------

TEST(HumanTest, Table) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {3435973837, "3.2 GB"},
        {5497558138880, "5120.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(human(bytes), text) << bytes;
}

TEST(ThrottleTest, ForwardsOnlyAfterTheIntervalOrWhenFinal) {
    double now = 1.7e9;
    std::vector<std::uint64_t> forwarded;
    Throttle throttle([&](std::uint64_t call, std::uint64_t) { forwarded.push_back(call); }, 0.3,
                      [&] { return now; });
    for (std::uint64_t call = 1; call <= 10; ++call, now += 0.08) throttle(call, 0);
    EXPECT_EQ(forwarded, (std::vector<std::uint64_t>{1, 5, 9}));

    throttle(11, 0, true);  // at +0.80
    now += 0.2;
    throttle(12, 0);  // 0.2 s after the final call: too soon
    EXPECT_EQ(forwarded, (std::vector<std::uint64_t>{1, 5, 9, 11}));
}

TEST(ThrottleTest, WallClockForwardsTheFirstCall) {
    int calls = 0;
    Throttle throttle([&](std::uint64_t, std::uint64_t) { ++calls; });
    throttle(1, 2);
    throttle(2, 2);
    EXPECT_EQ(calls, 1);
}

TEST(XferClipTest, LengthCountsCodePoints) {
    EXPECT_EQ(utf8_length(""), 0u);
    EXPECT_EQ(utf8_length("héllo 日本 🎉"), 10u);
    std::string text;
    for (std::size_t i = 0; i < MAX_CLIP; ++i) text += "é";
    EXPECT_EQ(utf8_length(text), MAX_CLIP);
    text += "日";
    EXPECT_GT(utf8_length(text), MAX_CLIP);
}

TEST(XferClipTest, SanitizeReplacesInvalidSequences) {
    const std::string bad = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"héllo 日本 🎉", "héllo 日本 🎉"},
        {"a\xff" "b", "a" + bad + "b"},
        {"\xe6\x97" "A", bad + "A"},         // cut short
        {"\xc0\xaf", bad + bad},             // overlong
        {"\xed\xa0\x80", bad + bad + bad},   // surrogate
        {"\xf4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
        {"\xf0\x9f\x8e", bad},               // truncated at the end
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_sanitize(in), out);
}

}  // namespace
}  // namespace orvane
