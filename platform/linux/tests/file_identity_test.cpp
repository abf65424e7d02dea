// A thread's file rights as another user: what the agent, running as root,
// does around every file operation of a viewer. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>

#include "linux_folders.h"
#include "orvane/errors.h"
#include "test_support.h"

namespace orvane::platform::linux_common {
namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;
using orvane::test::write_file;

bool can_read(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

uid_t uid_of(const char* user) {
    const passwd* entry = ::getpwnam(user);
    return entry ? entry->pw_uid : 65534;
}

TEST(FileIdentity, OneThreadActsAsTheUserWithTheUsersGroupsOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    write_file(dir / "owner-only", "x");
    fs::permissions(dir / "owner-only", fs::perms(0600));
    write_file(dir / "group-only", "x");  // root's group may read it
    fs::permissions(dir / "group-only", fs::perms(0640));
    write_file(dir / "everyone", "x");
    fs::permissions(dir / "everyone", fs::perms(0644));
    fs::create_directory(dir / "drop");
    fs::permissions(dir / "drop", fs::perms(0777));

    // A thread started before the switch; threads started during it would
    // inherit it.
    std::promise<void> ask;
    std::future<bool> other_thread_reads = std::async(std::launch::async, [&] {
        ask.get_future().wait();
        return can_read(dir / "owner-only");
    });

    LinuxFolders folders;
    {
        const auto as_nobody = folders.act_as("nobody");
        ASSERT_TRUE(as_nobody);
        EXPECT_FALSE(can_read(dir / "owner-only"));
        EXPECT_FALSE(can_read(dir / "group-only")) << "root's groups went along";
        EXPECT_TRUE(can_read(dir / "everyone"));
        write_file(dir / "drop" / "new", "y");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "drop" / "new").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid_of("nobody")) << "a new file is the user's";

        ask.set_value();
        EXPECT_TRUE(other_thread_reads.get()) << "only the calling thread changes";
    }
    EXPECT_TRUE(can_read(dir / "owner-only")) << "root's rights are back";
    EXPECT_TRUE(can_read(dir / "group-only"));

    EXPECT_EQ(folders.act_as("root"), nullptr);  // a root desktop keeps root's rights
}

// Without a user to act as, nothing is done: never root's rights instead.
// The refusal gives the reason the backend tells, when it tells one.
TEST(FileIdentity, AUserThatCannotBeToldOrIsUnknownIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const struct {
        std::string user, why, refusal;
    } cases[] = {
        {"", "", "the desktop's user cannot be told, so files are not read or written for viewers"},
        {"", "its X server runs as uid 4242, which has no user account",
         "the desktop's user cannot be told (its X server runs as uid 4242, which has no user account), so files "
         "are not read or written for viewers"},
        {"no-such-user-here", "not asked for",
         "the desktop's user no-such-user-here is unknown here, so files are not read or written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        LinuxFolders folders([&c] { return c.why; });
        try {
            folders.act_as(c.user);
            ADD_FAILURE() << "not refused";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), c.refusal);
        }
        EXPECT_EQ(::syscall(SYS_setfsuid, -1), 0) << "the thread's rights are unchanged";
    }
}

}  // namespace
}  // namespace orvane::platform::linux_common
