// The relay's command line: the fronts' ports.
#include <gtest/gtest.h>

#include "orvane/relay/relay_options.h"

namespace orvane::relay {
namespace {

using Port = std::optional<std::uint16_t>;

TEST(RelayOptions, AFrontsPortIsANumberZeroForOffOrAny) {
    const struct {
        std::vector<std::string> args;
        Port tcp, web;
    } cases[] = {
        {{}, 7000, 443},
        {{"--tcp-port", "7001", "--web-port", "8443"}, 7001, 8443},
        {{"--tcp-port", "0"}, std::nullopt, 443},
        {{"--web-port", "0", "--tcp-port", "any"}, 0, std::nullopt},
        {{"--web-port", "any"}, 7000, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--open"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto parsed = parse_relay_options(args);
        ASSERT_TRUE(std::holds_alternative<RelayConfig>(parsed)) << std::get<OptionsError>(parsed).message;
        EXPECT_EQ(std::get<RelayConfig>(parsed).tcp_port, c.tcp) << testing::PrintToString(c.args);
        EXPECT_EQ(std::get<RelayConfig>(parsed).web_port, c.web) << testing::PrintToString(c.args);
    }
    for (const char* bad : {"70000", "-1", "", "anything", "80x"}) {
        const auto parsed = parse_relay_options({"--open", "--web-port", bad});
        ASSERT_TRUE(std::holds_alternative<OptionsError>(parsed)) << bad;
        EXPECT_EQ(std::get<OptionsError>(parsed).message,
                  std::string("orvane-relay: --web-port takes a port number, 0 (off) or any, not ") + bad + "\n");
    }
}

}  // namespace
}  // namespace orvane::relay
