// The real service in the foreground with the real agent beside it, in a
// private install folder; Xvfb displays stand for console sessions.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "child_process.h"
#include "e2e_util.h"
#include "linux_processes.h"
#include "orvane/platform/processes.h"
#include "orvane/service/console_session.h"
#include "test_support.h"
#include "test_viewer.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint16_t AGENT_PORT = 5905;  // the service starts the agent with its defaults
constexpr const char* AGENT_PROGRAM = "orvane-agent";

// The first display is painted red, so that a picture tells which display
// an agent was launched on (tests paint others green).
constexpr const char* FIRST_DISPLAY_COLOUR = "#c02040";
bool shows_first_display(const RgbPicture& picture) { return centre_is(picture, 0xc0, 0x20, 0x40); }

class ServiceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        platform::adopt_orphans();
        if (service::console_session() != static_cast<platform::SessionId>(first->number() + 1))
            GTEST_SKIP() << "another display or a logind seat is this machine's console";
        fs::copy_file(ORVANE_SERVICE_BIN, dir / "orvane-service");
        fs::copy_file(ORVANE_PROMPT_BIN, dir / "orvane-prompt");
        fs::copy_file(ORVANE_AGENT_BIN, dir / "orvane-agent");
        write_file(dir / "agent_password.txt", "e2e-password");
        run_on_display(first->name(), {"xsetroot", "-solid", FIRST_DISPLAY_COLOUR});
    }
    void TearDown() override {
        // Stopped as systemd stops it, the service ends what it started;
        // what a service killed outright leaves has come to this process.
        // (pid() is -1 once it has ended: kill(-1) would signal every process.)
        if (service && service->pid() > 0) {
            ::kill(service->pid(), SIGTERM);
            if (!service->wait_exit(15)) service->kill();
        }
        platform::end_descendants(AGENT_PROGRAM);
    }

    void start_service() {
        service = std::make_unique<ChildProcess>(dir / "orvane-service", std::vector<std::string>{},
                                                 std::map<std::string, std::string>{}, dir / "service-output.txt");
    }
    std::string log() const { return read_file(dir / "service.log"); }

    // The pids of "launched agent pid {pid} in session {session}" lines, in order.
    std::vector<std::pair<long, int>> launches() const {
        const std::string text = log();
        const std::regex line("launched agent pid (\\d+) in session (\\d+)");
        std::vector<std::pair<long, int>> out;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            out.emplace_back(std::stol((*it)[1]), std::stoi((*it)[2]));
        return out;
    }
    bool launched(std::size_t count, std::chrono::milliseconds within = 8s) const {
        return eventually([&] { return launches().size() >= count; }, within);
    }
    // Logs in to the service's agent, trying until it listens.
    std::optional<Viewer> viewer_login(const Credentials& credentials) {
        std::optional<Viewer> v;
        eventually([&] {
            try {
                v = login(dir / "viewer-pins.json", AGENT_PORT, credentials);
            } catch (const std::exception&) {
            }
            return v.has_value();
        }, 20s);
        return v;
    }
    // True when the service's agent admits the test's password and shows
    // the first display.
    bool agent_shows_first_display() {
        auto v = viewer_login({"e2e-password", std::nullopt});
        if (!v) {
            ADD_FAILURE() << "no login: " << read_file(dir / "agent.log");
            return false;
        }
        const auto picture = v->next_picture(20);
        return picture && shows_first_display(*picture);
    }

    std::unique_ptr<Xvfb> first = std::make_unique<Xvfb>();
    TempDir dir;
    std::unique_ptr<ChildProcess> service;
};

TEST_F(ServiceE2E, StartsTheAgentOnTheConsoleAndAgainAfterItIsKilled) {
    start_service();
    ASSERT_TRUE(launched(1)) << log();
    EXPECT_EQ(launches()[0].second, first->number() + 1);
    EXPECT_NE(log().find("service started"), std::string::npos);
    EXPECT_TRUE(agent_shows_first_display());

    ::kill(static_cast<pid_t>(launches()[0].first), SIGKILL);
    ASSERT_TRUE(launched(2)) << "a new agent within a pass: " << log();
    EXPECT_NE(launches()[1].first, launches()[0].first);
    EXPECT_EQ(launches()[1].second, first->number() + 1);
    EXPECT_TRUE(agent_shows_first_display()) << "the new agent";
}

TEST_F(ServiceE2E, TheConsoleMovingToAnotherDisplayTakesTheAgentAndItsViewerAlong) {
    Xvfb second;
    run_on_display(second.name(), {"xsetroot", "-solid", "#20c040"});
    start_service();
    ASSERT_TRUE(launched(1));
    auto v = viewer_login({"e2e-password", std::nullopt});
    ASSERT_TRUE(v);
    const auto before = v->next_picture(20);
    ASSERT_TRUE(before);
    EXPECT_TRUE(shows_first_display(*before)) << "the first console's picture";
    write_file(dir / "agent_password.txt", "changed-password");  // only the ticket admits from now on

    first.reset();  // the console's display goes away
    ASSERT_TRUE(launched(2)) << log();
    EXPECT_EQ(launches()[1].second, second.number() + 1);
    EXPECT_TRUE(process_gone(launches()[0].first));

    auto back = viewer_login({"", v->info.ticket});
    ASSERT_TRUE(back) << read_file(dir / "agent.log");
    const auto picture = back->next_picture(20);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(centre_is_green(*picture)) << "the new console's picture";
}

// An agent started by hand (another user's, say) is not the service's to end.
TEST_F(ServiceE2E, StoppingEndsTheAgentItStartedButNotOneStartedByHand) {
    start_service();
    ASSERT_TRUE(launched(1));
    ChildProcess by_hand(dir / "orvane-agent", {"--port", "0"}, {{"DISPLAY", first->name()}}, dir / "by-hand.txt");
    by_hand.wait_for_port("agent listening (TLS) on port ", 20);

    // Both agents log to the folder's agent.log; the service's is past its
    // start-up (and handles SIGTERM) once it has logged its listening line.
    ASSERT_TRUE(eventually([&] { return count_of(read_file(dir / "agent.log"), "agent listening") >= 2; }, 20s))
        << read_file(dir / "agent.log");
    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait_exit(15), 0);
    EXPECT_TRUE(process_gone(launches()[0].first));
    // The service's SIGTERM let its agent stop by itself, not its SIGKILL.
    EXPECT_NE(read_file(dir / "agent.log").find(" agent stopped\n"), std::string::npos) << read_file(dir / "agent.log");
    EXPECT_FALSE(by_hand.wait_exit(1).has_value()) << "the hand-started agent runs on";
    EXPECT_NE(log().find("service stopped"), std::string::npos);
}

TEST_F(ServiceE2E, AMissingAgentIsALaunchFailureOnEveryPass) {
    fs::remove(dir / "orvane-agent");
    start_service();
    const std::string failure = "launch failed (session " + std::to_string(first->number() + 1) + "): ";
    const auto failures = [&] { return count_of(log(), failure); };
    EXPECT_TRUE(eventually([&] { return failures() >= 2; }, 12s)) << log();
    EXPECT_NE(log().find("orvane-agent: No such file or directory"), std::string::npos) << log();
}

TEST(ServiceUnit, InstallWritesAUnitThatSystemdAccepts) {
    TempDir units;
    ASSERT_EQ(run_on_display("", {ORVANE_SERVICE_BIN, "install", "--unit-dir", units.path().string()}).exit_code, 0);
    const std::string unit = read_file(units / "OrvaneRemoteService.service");
    EXPECT_NE(unit.find(std::string("ExecStart=") + ORVANE_SERVICE_BIN + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    // Without a running systemd, verify still checks the unit's syntax and
    // that ExecStart names an executable.
    const CommandResult verified =
        run_on_display("", {"systemd-analyze", "verify", (units / "OrvaneRemoteService.service").string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.out;

    ASSERT_EQ(run_on_display("", {ORVANE_SERVICE_BIN, "remove", "--unit-dir", units.path().string()}).exit_code, 0);
    EXPECT_FALSE(fs::exists(units / "OrvaneRemoteService.service"));
}

}  // namespace
}  // namespace orvane::test
