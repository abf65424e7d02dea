// The --ids file as the relay keeps it: in memory, caught up with what
// other writers append (reading each line once), never emptied by a failed
// read, tidied into one line per binding without losing a line that
// another writer appends meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "descriptors_used_up.h"
#include "locked_file.h"
#include "orvane/relay/id_bindings.h"
#include "test_support.h"

namespace orvane::relay {
namespace {

using namespace std::chrono_literals;
using Clock = IdBindings::Clock;

const std::string ID = "123456789";
const std::string FINGERPRINT = "aa:bb:cc";
constexpr auto DAY = std::chrono::hours(24);

std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A wall clock the test moves.
struct TestClock {
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));
    IdBindings::Now source() {
        return [this] { return now; };
    }
};

class IdFile : public ::testing::Test {
protected:
    orvane::test::TempDir dir;
    const std::filesystem::path file = dir.path() / "ids";
    TestClock clock;
};

TEST_F(IdFile, ARelayOutOfDescriptorsKeepsItsBindings) {
    IdBindings relay(file);
    relay.bind(ID, FINGERPRINT);
    IdBindings::release(file, "555555555");  // another writer: the file changed
    {
        const DescriptorsUsedUp full;
        ASSERT_TRUE(full.filled());
        EXPECT_EQ(relay.bound(ID), FINGERPRINT) << "a file that cannot be opened is not an empty one";
    }
    EXPECT_EQ(relay.bound(ID), FINGERPRINT) << "once descriptors are back";
}

TEST_F(IdFile, EachLineIsReadOnceWhateverTheOtherWritersAppend) {
    IdBindings relay(file), other(file);
    for (int i = 0; i < 2000; ++i) {
        const std::string id = std::to_string(100000000 + i);
        ASSERT_FALSE(relay.bound(id));
        relay.bind(id, FINGERPRINT);
        if (i % 100 == 0) other.bind(std::to_string(900000000 + i), "other");
    }
    IdBindings::release(file, "100000007");
    EXPECT_EQ(relay.bound("900001900"), "other") << "another instance's binding";
    EXPECT_FALSE(relay.bound("100000007")) << "the administrator's release";
    EXPECT_EQ(relay.size(), 2000u - 1 + 20);
    EXPECT_LE(relay.bytes_read(), std::filesystem::file_size(file)) << "the file was read again and again";
}

TEST_F(IdFile, AFileTidiedByAnotherInstanceIsReadAgainWhole) {
    IdBindings relay(file), other(file);
    relay.bind(ID, FINGERPRINT);
    other.bind("222222222", "other");
    IdBindings::release(file, "222222222");
    other.tidy(0s);
    const std::string tidied = text_of(file);
    EXPECT_EQ(std::count(tidied.begin(), tidied.end(), '\n'), 1) << tidied;
    other.bind("333333333", "other");
    EXPECT_EQ(relay.bound("333333333"), "other");
    EXPECT_FALSE(relay.bound("222222222"));
    EXPECT_EQ(relay.bound(ID), FINGERPRINT);
}

TEST_F(IdFile, TidyingDropsLongUnusedBindingsAndLeavesOneLineEach) {
    {
        std::ofstream older(file);
        older << "444444444 dd:dd\n";  // an older relay's line: no time of use
    }
    IdBindings relay(file, clock.source());
    relay.bind(ID, FINGERPRINT);
    relay.bind("222222222", "ee:ee");
    const auto size_after_binding = std::filesystem::file_size(file);

    clock.now += 100 * DAY;
    relay.used(ID);
    relay.used(ID);
    clock.now += 1h;
    relay.used(ID);
    EXPECT_EQ(std::filesystem::file_size(file), size_after_binding + (ID + " " + FINGERPRINT + " 1808640000\n").size())
        << "a use is written once a day at most";

    clock.now += 81 * DAY;  // 181 days after binding, 81 after the last use
    EXPECT_EQ(relay.tidy(180 * DAY), 2u) << "222222222 and the older relay's 444444444";
    EXPECT_EQ(relay.bound(ID), FINGERPRINT);
    EXPECT_FALSE(relay.bound("222222222"));
    const std::string tidied = text_of(file);
    EXPECT_EQ(tidied, ID + " " + FINGERPRINT + " 1808640000\n") << "one line, readable as `ID FINGERPRINT` too";
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
    EXPECT_EQ(IdBindings(file).bound(ID), FINGERPRINT) << "as a restarted relay reads it";

    relay.tidy(180 * DAY);
    EXPECT_EQ(text_of(file), tidied) << "nothing to tidy";
}

TEST_F(IdFile, ALineAppendedWhileTheFileIsRewrittenLandsInTheNewFile) {
    IdBindings relay(file);
    relay.bind(ID, FINGERPRINT);
    std::thread releasing;
    {
        const Descriptor held = lock_file(file);  // a tidy in progress
        releasing = std::thread([&] { IdBindings::release(file, ID); });
        std::this_thread::sleep_for(200ms);  // the release waits for the lock
        replace_locked(file, ID + " " + FINGERPRINT + " 1\n");
    }
    releasing.join();
    EXPECT_FALSE(relay.bound(ID)) << text_of(file);
}

}  // namespace
}  // namespace orvane::relay
