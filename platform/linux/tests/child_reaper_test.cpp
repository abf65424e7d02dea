// The reaper that takes the children nobody waits for any more (agents and
// prompts whose owner let them go): each is reaped when it ends, and the
// reaper's thread is joined when the reaper goes, even while they run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "child_reaper.h"
#include "test_support.h"

namespace orvane::platform {
namespace {

// A child that runs until `release` is written to or closed.
struct HeldChild {
    pid_t pid = -1;
    int release = -1;

    HeldChild() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            char byte;
            while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        release = fds[1];
    }
    void let_end() {
        if (release >= 0) ::close(release);
        release = -1;
    }
    ~HeldChild() { let_end(); }
};

bool reaped_elsewhere(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(ChildReaper, ReapsEachAdoptedChildWhenItEnds) {
    ChildReaper reaper;
    HeldChild first, second;
    reaper.adopt(first.pid);
    reaper.adopt(second.pid);
    second.let_end();
    EXPECT_TRUE(test::eventually([&] { return reaped_elsewhere(second.pid); })) << "no zombie left behind";
    EXPECT_EQ(::kill(first.pid, 0), 0) << "a child still running stays";
    first.let_end();
    EXPECT_TRUE(test::eventually([&] { return reaped_elsewhere(first.pid); }));
}

TEST(ChildReaper, GoingJoinsItsThreadWhileAChildStillRuns) {
    HeldChild child;
    {
        ChildReaper reaper;
        reaper.adopt(child.pid);
    }  // returns only once the reaper's thread has been joined
    EXPECT_EQ(::waitpid(child.pid, nullptr, WNOHANG), 0) << "the child was neither ended nor reaped";
    child.let_end();
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
}

}  // namespace
}  // namespace orvane::platform
