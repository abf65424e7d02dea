// The Windows service (OrvaneRemoteService.exe) under Wine: installed and
// started through Wine's service control manager, it starts the Windows
// agent in the console session and starts it again when it dies.
#include <gtest/gtest.h>

#include "agent_process.h"
#include "child_process.h"
#include "e2e_util.h"
#include "test_support.h"
#include "test_viewer.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

constexpr std::uint16_t AGENT_PORT = 5905;  // the agent's default: the service passes no port

class WindowsServiceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path exe = ORVANE_WINDOWS_AGENT_EXE;
        for (const char* program : {"OrvaneRemoteAgent.exe", "OrvaneRemoteService.exe"})
            fs::copy_file(exe.parent_path() / program, dir / program);
        write_file(dir / "agent_password.txt", "e2e-password");
        // An installed service starts with every later Wine session of its
        // prefix, so it gets a prefix of its own, new each time.
        make_fresh_wine_prefix(ORVANE_WINE, ORVANE_WINESERVER, prefix + "-template", prefix,
                               wine_environment());
    }
    void TearDown() override { wine({ORVANE_WINESERVER, "-k"}); }

    // Runs a program with this test's Wine prefix. Its output goes to a
    // file, not a pipe: the Wine processes it starts (the service among
    // them) keep it open long after it has ended.
    CommandResult wine(const std::vector<std::string>& argv) {
        const auto out = dir / ("wine-" + std::to_string(++commands) + ".txt");
        ChildProcess program(argv[0], {argv.begin() + 1, argv.end()}, wine_environment(), out);
        const auto code = program.wait_exit(120);
        return CommandResult{code.value_or(-1), read_file(out)};
    }
    std::map<std::string, std::string> wine_environment() const {
        return {{"DISPLAY", xvfb.name()}, {"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}, {"HOME", (dir / "home").string()}};
    }
    CommandResult service(const std::string& command) {
        return wine({ORVANE_WINE, (dir / "OrvaneRemoteService.exe").string(), command});
    }
    std::size_t launches() const { return count_of(read_file(dir / "service.log"), "launched agent pid"); }
    bool agent_admits() const {
        try {
            return login(dir / "pins.json", AGENT_PORT, Credentials{"e2e-password", std::nullopt}).info.w == 1920;
        } catch (const std::exception&) {
            return false;
        }
    }

    Xvfb xvfb;
    TempDir dir;
    const std::string prefix = std::string(ORVANE_WINE_PREFIX) + "-service";
    int commands = 0;
};

TEST_F(WindowsServiceE2E, KeepsTheAgentRunningInTheConsoleSession) {
    const CommandResult installed = service("install");
    ASSERT_EQ(installed.exit_code, 0) << installed.out;
    EXPECT_NE(installed.out.find("service installed"), std::string::npos) << installed.out;
    // Wine ends a prefix's services with its last ordinary program, as a
    // log-off would: a window of the user's keeps the session going.
    ChildProcess user_program(ORVANE_WINE, {ORVANE_INPUT_PROBE, "0", "0", "50", "50"}, wine_environment(),
                              dir / "user-program.txt");
    ASSERT_TRUE(user_program.wait_for_output("ready\n", 60)) << user_program.output();
    const CommandResult started = service("start");
    ASSERT_EQ(started.exit_code, 0) << started.out;

    EXPECT_TRUE(eventually([&] { return launches() == 1 && agent_admits(); }, std::chrono::seconds(60)))
        << read_file(dir / "service.log");
    const std::string log = read_file(dir / "service.log");
    EXPECT_NE(log.find("service started\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" in session 1\n"), std::string::npos) << log;

    // The agent dies: the service's next pass starts another.
    EXPECT_EQ(wine({ORVANE_WINE, "taskkill", "/f", "/im", "OrvaneRemoteAgent.exe"}).exit_code, 0);
    EXPECT_TRUE(eventually([&] { return launches() == 2 && agent_admits(); }, std::chrono::seconds(30)))
        << read_file(dir / "service.log");

    // Stopping ends the agent the service started, and only what it started.
    EXPECT_EQ(service("stop").exit_code, 0);
    EXPECT_NE(read_file(dir / "service.log").find("service stopped\n"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return !agent_admits(); }, std::chrono::seconds(30))) << "the agent outlived its service";
    EXPECT_EQ(service("remove").exit_code, 0);
}

}  // namespace
}  // namespace orvane::test
