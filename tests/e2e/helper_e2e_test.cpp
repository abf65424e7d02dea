// Two Xvfb displays stand for two sessions: the real agent runs on the
// first, and a viewer admitted into the second is served by a helper copy of
// the agent started there.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "agent_process.h"
#include "e2e_util.h"
#include "orvane/protocol.h"
#include "test_support.h"
#include "test_viewer.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

const std::string PROMPT = "Orvane Remote Desktop - Incoming connection";

class HelperE2E : public ::testing::Test {
protected:
    void SetUp() override {
        paint_root(own.name());
        run_on_display(other.name(), {"xsetroot", "-solid", "#20c040"});
        agent = std::make_unique<AgentProcess>(dir.path(), own.name());
        agent->start();  // no password: every login is an access request
    }

    // Accepts the access request on the second display once its box shows.
    Viewer admitted_on_other() {
        std::jthread accept([&] {  // joined also when the login throws
            std::string box;
            eventually([&] {
                box = run_on_display(other.name(), {"xdotool", "search", "--name", PROMPT}).out;
                return !box.empty();
            }, 15s);
            box = box.substr(0, box.find('\n'));
            accept_prompt(other.name(), box);
        });
        Viewer v = login(*agent, Credentials{});
        accept.join();
        return v;
    }

    // The pid of the newest helper, from "helper pid {pid} started in session {sid}".
    long newest_helper() const {
        const std::string out = agent->output();
        const std::regex line("helper pid (\\d+) started in session (\\d+)");
        long pid = 0;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
            EXPECT_EQ(std::stoi((*it)[2]), other.number() + 1);
            pid = std::stol((*it)[1]);
        }
        return pid;
    }

    Xvfb own, other;
    TempDir dir;
    std::unique_ptr<AgentProcess> agent;
};

TEST_F(HelperE2E, TheSecondDisplayIsServedByAHelperThatLivesAsLongAsTheViewer) {
    Viewer v = admitted_on_other();
    const std::string sid = std::to_string(other.number() + 1);
    EXPECT_NE(agent->output().find("connected 127.0.0.1 -> session " + sid), std::string::npos) << agent->output();
    const auto picture = v.next_picture(20);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(centre_is_green(*picture)) << "the picture is the second display's";
    // The helper got its connection from the agent when it started: there is
    // no loopback port that another local program could answer or take.
    EXPECT_EQ(listening_tcp_ports(agent->pid()), std::set<std::uint16_t>{agent->port()});
    EXPECT_TRUE(eventually([&] {
        return read_file(dir / "agent.log").find("helper running in session " + sid) != std::string::npos;
    }));

    // Input lands on the second display.
    v.send(ev_move(0.25, 0.25));
    EXPECT_TRUE(eventually([&] {
        return run_on_display(other.name(), {"xdotool", "getmouselocation"}).out.find("x:480 y:270") == 0;
    }, 5s)) << run_on_display(other.name(), {"xdotool", "getmouselocation"}).out;

    // The helper dying ends the viewer's connection.
    const long first = newest_helper();
    ASSERT_GT(first, 0);
    ::kill(static_cast<pid_t>(first), SIGKILL);
    EXPECT_THROW(v.wait_for([](const Message&) { return false; }, 10), ConnectionError);

    // The ticket brings the viewer back to the second display, through a new
    // helper, without asking anyone.
    Viewer again = login(*agent, Credentials{"", v.info.ticket});
    const auto back = again.next_picture(20);
    ASSERT_TRUE(back);
    EXPECT_TRUE(centre_is_green(*back));
    const long second = newest_helper();
    EXPECT_NE(second, first);

    // The viewer closing ends the helper.
    again.conn->close();
    EXPECT_TRUE(eventually([&] { return process_gone(second); }, 10s)) << "helper " << second << " still runs";
}

}  // namespace
}  // namespace orvane::test
