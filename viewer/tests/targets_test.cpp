#include <gtest/gtest.h>

#include "orvane/errors.h"
#include "orvane/viewer/targets.h"

namespace orvane::viewer {
namespace {

TEST(Targets, HostsPortsAndPinKeys) {
    struct Case {
        const char* target;
        const char* host;
        int port;
        const char* pin_key;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20", 5905, "192.168.1.20:5905"},
        {"192.168.1.20:6000", "192.168.1.20", 6000, "192.168.1.20:6000"},
        {"host.example:1", "host.example", 1, "host.example:1"},
        {"fe80::1:7000", "fe80::1", 7000, "fe80::1:7000"},  // split at the last colon
        {":6000", "", 6000, ":6000"},
    };
    for (const Case& c : cases) {
        const HostTarget t = parse_host_target(c.target);
        EXPECT_EQ(t.host, c.host) << c.target;
        EXPECT_EQ(t.port, c.port) << c.target;
        EXPECT_EQ(t.pin_key(), c.pin_key) << c.target;
    }
}

TEST(Targets, BadPortsFailWithAReason) {
    for (const char* bad : {"host:", "host:abc", "host:65536", "host:-1", "host:99999999999"})
        EXPECT_THROW(parse_host_target(bad), ValueError) << bad;
}

TEST(Targets, DeviceIdsAreSixToTwelveDigits) {
    struct Case {
        const char* text;
        bool id;
    } cases[] = {{"12345", false},   {"123456", true},         {"123456789", true},
                 {"123456789012", true}, {"1234567890123", false}, {"12345a", false},
                 {"192.168.1.20", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(is_device_id(c.text), c.id) << c.text;
}

TEST(Targets, BlanksAreRemoved) {
    EXPECT_EQ(clean_target("  123 456 789  "), "123456789");
    EXPECT_EQ(clean_target("\t10.0.0.1 : 6000\n"), "10.0.0.1:6000");
}

}  // namespace
}  // namespace orvane::viewer
