// The program directory's files: log, device ID, password.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "agent_test_support.h"
#include "orvane/agent/files.h"

namespace orvane::agent {
namespace {

using orvane::test::read_file;
using orvane::test::write_file;

class FilesTest : public test::AgentTest {};

TEST_F(FilesTest, LogEntriesAreStampedAndOnlyTheTwoLineFormSpansLines) {
    log("first");
    log("two", "lines");
    log("received file /home/u/evil\n2026-01-01 00:00:00 connected 10.0.0.9\r\x1b[2J");
    const std::string text = read_file(dir / "agent.log");
    const std::regex form(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d first\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d two\n  lines\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d received file /home/u/evil\\?2026-01-01 00:00:00 "
        "connected 10\\.0\\.0\\.9\\?\\?\\[2J\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST_F(FilesTest, LogRotatesOnlyAboveOneMillionBytes) {
    write_file(dir / "agent.log", std::string(1000000, 'x'));
    log("kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "agent.log.1"));
    EXPECT_GT(std::filesystem::file_size(dir / "agent.log"), 1000000u);

    write_file(dir / "agent.log.1", "older generation");
    write_file(dir / "agent.log", std::string(1000001, 'y'));
    log("fresh");
    EXPECT_EQ(std::filesystem::file_size(dir / "agent.log.1"), 1000001u);
    EXPECT_NE(read_file(dir / "agent.log").find(" fresh\n"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(dir / "agent.log"), 100u);
}

TEST_F(FilesTest, LogNeverFailsWhenTheFolderIsGone) {
    set_base_dir(dir / "missing");
    EXPECT_NO_THROW(log("nowhere to go"));
}

// A thread that works with a desktop user's file rights (fsuid, as the
// agent's file operations do when it runs as root) still writes the log,
// which that user could neither open nor rotate.
TEST_F(FilesTest, LogEntriesOfAThreadWithAnotherUsersFileRightsAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0700));
    const struct {
        const char* name;
        std::size_t log_size;  // of agent.log before the entry
    } cases[] = {{"small log", 0}, {"log due for rotation", LOG_ROTATE_BYTES + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log("agent started");  // with the agent's own rights, as at start-up
        if (c.log_size) write_file(dir / "agent.log", std::string(c.log_size, 'x'));
        std::thread as_user([&] {
            const long before = ::syscall(SYS_setfsuid, 65534);
            log(std::string("received file by ") + c.name);
            ::syscall(SYS_setfsuid, before);
        });
        as_user.join();
        EXPECT_NE(read_file(dir / "agent.log").find(std::string(" received file by ") + c.name + "\n"),
                  std::string::npos);
    }
}

TEST_F(FilesTest, LogFollowsARotationByAnotherProcess) {
    log("before");
    std::filesystem::rename(dir / "agent.log", dir / "agent.log.1");  // as another agent rotates it
    log("after");
    EXPECT_EQ(read_file(dir / "agent.log").find("before"), std::string::npos);
    EXPECT_NE(read_file(dir / "agent.log").find(" after\n"), std::string::npos);
    EXPECT_EQ(read_file(dir / "agent.log.1").find("after"), std::string::npos);
}

TEST_F(FilesTest, DeviceIdKeepsDigitsAndReplacesAnythingElse) {
    struct Case {
        const char* content;  // nullptr: no file
        const char* kept;     // nullptr: a new ID is made
    };
    const Case cases[] = {
        {"00012", "00012"}, {" 42\n", "42"}, {"123456789012345", "123456789012345"},
        {"12 34", nullptr}, {"", nullptr},   {"12a", nullptr},  {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        std::filesystem::remove(dir / "agent_id.txt");
        if (c.content) write_file(dir / "agent_id.txt", c.content);
        const std::string id = device_id();
        if (c.kept) {
            EXPECT_EQ(id, c.kept);
        } else {
            EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{9}"))) << id;
            EXPECT_EQ(read_file(dir / "agent_id.txt"), id);  // no line end
        }
        EXPECT_EQ(device_id(), id);  // stable once written
    }
}

TEST_F(FilesTest, UnwritableFolderMakesANewIdEachTime) {
    set_base_dir(dir / "missing");
    const std::string a = device_id(), b = device_id();
    EXPECT_EQ(a.size(), 9u);
    EXPECT_NE(a, b);
}

TEST_F(FilesTest, PasswordFileRules) {
    const std::optional<std::string> fallback = "fallback-pw";
    struct Case {
        const char* content;  // nullptr: no file
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"  secret1 \n", "secret1"},
        {"123456", "123456"},
        {"12345", fallback},                                      // fewer than 6 characters
        {" \t\n ", fallback},                                     // only whitespace
        {"\u00A0secret1\u3000", "secret1"},                       // Unicode spaces around it
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6", fallback},  // 5 characters in 10 bytes
        {"secret\xFF\xFE", fallback},                             // not UTF-8
        {nullptr, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        std::filesystem::remove(dir / "agent_password.txt");
        if (c.content) write_file(dir / "agent_password.txt", c.content);
        EXPECT_EQ(load_password(fallback), c.expected);
    }
    EXPECT_EQ(load_password(std::nullopt), std::nullopt);
    EXPECT_EQ(load_password(""), std::nullopt);  // --password "" turns nothing on
}

}  // namespace
}  // namespace orvane::agent
