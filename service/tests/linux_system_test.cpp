// The Linux machine of the service with real processes: what ending the
// agents reaches, and what it leaves alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "linux_system.h"
#include "test_support.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;
using test::eventually;

bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    return std::getline(stat, text) && text.find(") Z ") == std::string::npos;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts `program` detached from this process's tree (its parent exits, so
// init takes it), as another user's agent would be; returns its pid.
pid_t start_outside_this_tree(const std::filesystem::path& program) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);  // so that the orphan goes to init, not to this process
    int report[2];
    if (::pipe(report) != 0) return -1;
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("300"), nullptr};
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t stranger = ::fork();
        if (stranger == 0) {
            ::setsid();
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        (void)!::write(report[1], &stranger, sizeof stranger);
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t stranger = -1;
    (void)!::read(report[0], &stranger, sizeof stranger);
    ::close(report[0]);
    ::waitpid(middle, nullptr, 0);
    return stranger;
}

TEST(LinuxSystem, EndingAgentsEndsWhatTheServiceStartedAndNoOneElsesAgent) {
    test::TempDir install, elsewhere;
    // Another user's agent: a program of the same name that this service did not start.
    std::filesystem::copy_file("/bin/sleep", elsewhere / AGENT_PROGRAM);
    const pid_t stranger = start_outside_this_tree(elsewhere / AGENT_PROGRAM);
    ASSERT_GT(stranger, 0);

    // The service's agent leaves behind a program of its own that left its
    // process group and whose parent has gone (as a helper may).
    {
        std::ofstream script(install / AGENT_PROGRAM);
        script << "#!/bin/sh\n"
                  "(setsid sleep 300 & echo $! > left-behind.pid)\n"
                  "exec sleep 300\n";
    }
    std::filesystem::permissions(install / AGENT_PROGRAM, std::filesystem::perms::owner_all);

    LinuxSystem system(install.path(), install / "no-displays");
    const auto agent = system.launch_in_session(0);
    ASSERT_TRUE(eventually([&] { return !read_text(install / "left-behind.pid").empty(); }, 5s));
    const pid_t left_behind = std::stoi(read_text(install / "left-behind.pid"));
    ASSERT_TRUE(running(left_behind));

    system.kill_agents();
    EXPECT_FALSE(running(static_cast<pid_t>(agent->pid()))) << "the agent the service started";
    EXPECT_FALSE(running(left_behind)) << "what that agent started";
    EXPECT_TRUE(running(stranger)) << "an agent this service did not start";
    for (const pid_t pid : {stranger, left_behind})
        if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace orvane::service
