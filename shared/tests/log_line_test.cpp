#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "orvane/log_line.h"

namespace {

// Agent, relay and service logs are read by people and by tests alike: the
// stamp is local time, one space, the text, one newline, whatever the text.
TEST(TimestampedLine, LocalTimeThenTextThenNewline) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        std::time_t when;
        std::string text, line;
    };
    const Case cases[] = {
        {0, "agent stopped", "1970-01-01 00:00:00 agent stopped\n"},
        {1798000000, "", "2026-12-23 04:26:40 \n"},
        {1798000000, "two\n  lines", "2026-12-23 04:26:40 two\n  lines\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(orvane::timestamped_line(c.text, c.when), c.line) << c.text;
    ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC, in POSIX's inverted sign
    ::tzset();
    EXPECT_EQ(orvane::timestamped_line("x", 0), "1970-01-01 02:00:00 x\n");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
