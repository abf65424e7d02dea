// The agent's command line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/agent/options.h"
#include "orvane/platform/processes.h"

namespace orvane::agent {
namespace {

using Args = std::vector<std::string>;

TEST(Options, NormalForm) {
    const auto none = std::get<AgentOptions>(parse_command_line({}));
    EXPECT_EQ(none.port, 5905);
    EXPECT_FALSE(none.password);
    EXPECT_FALSE(none.relay);
    EXPECT_FALSE(none.no_lan);

    const auto all = std::get<AgentOptions>(parse_command_line(
        {"--password", "pw", "--port", "6000", "--relay", "r.example:7001", "--relay-key", "k", "--no-lan"}));
    EXPECT_EQ(all.password, "pw");
    EXPECT_EQ(all.port, 6000);
    EXPECT_EQ(all.relay, "r.example:7001");
    EXPECT_EQ(all.relay_key, "k");
    EXPECT_TRUE(all.no_lan);

    const auto repeated = std::get<AgentOptions>(
        parse_command_line({"--port", "6000", "--password", "a", "--port", "6001", "--password", "b", "--no-lan",
                            "--no-lan"}));
    EXPECT_EQ(repeated.port, 6001);
    EXPECT_EQ(repeated.password, "b");
    EXPECT_TRUE(repeated.no_lan);

    EXPECT_EQ(std::get<AgentOptions>(parse_command_line({"--port", "0"})).port, 0) << "any free port";
}

TEST(Options, HelperFormTakesThePortAndTheTokenOrThePortAlone) {
    const auto helper = std::get<HelperArgs>(parse_command_line({"--helper", "40000", "tok"}));
    EXPECT_EQ(helper.port, 40000);
    EXPECT_EQ(helper.token, "tok");

    ::setenv(platform::HELPER_TOKEN_VARIABLE, "private", 1);
    const auto private_token = std::get<HelperArgs>(parse_command_line({"--helper", "40000"}));
    EXPECT_EQ(private_token.port, 40000);
    EXPECT_EQ(private_token.token, "private");

    ::unsetenv(platform::HELPER_TOKEN_VARIABLE);
    const auto missing = parse_command_line({"--helper", "40000"});
    ASSERT_TRUE(std::holds_alternative<UsageError>(missing));
    EXPECT_NE(std::get<UsageError>(missing).message.find(platform::HELPER_TOKEN_VARIABLE), std::string::npos)
        << "names what is missing";
    EXPECT_EQ(std::get<UsageError>(missing).exit_code, 2);

    EXPECT_EQ(std::get<HelperSocketArgs>(parse_command_line({"--helper-socket", "3"})).fd, 3);
}

TEST(Options, BadCommandLinesAreUsageErrors) {
    const Args bad[] = {
        {"--bogus"},          {"--port", "abc"},           {"--port", "70000"},    {"--port", "-1"},
        {"--helper"},         {"--helper", "5", "t", "x"}, {"--helper", "x", "tok"},
        {"--port"},           {"--no-lan", "--helper", "1", "t"},
        {"--helper-socket"},  {"--helper-socket", "2"},    {"--helper-socket", "x"},
        {"--helper-socket", "3", "--port", "1"},           {"--port", "1", "--helper-socket", "3"},
    };
    for (const auto& args : bad) {
        const auto parsed = parse_command_line(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << args[0];
        EXPECT_NE(std::get<UsageError>(parsed).exit_code, 0);
        EXPECT_FALSE(std::get<UsageError>(parsed).message.empty());
    }
}

}  // namespace
}  // namespace orvane::agent
