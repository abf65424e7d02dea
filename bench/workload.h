// What a whole-program benchmark runs on the desktop it watches: a shell
// command started on an X display in a process group of its own, so that
// ending it ends everything it started.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

// Starts `command` with sh on `display`, its output dropped (so that it
// holds no pipe of the benchmark's open); its process id (the group's).
inline pid_t start_workload(const std::string& display, const std::string& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::setenv("DISPLAY", display.c_str(), 1);
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Ends the workload's whole process group and waits for its shell; what
// does not end within a second of SIGTERM (ffplay, busy) gets SIGKILL.
inline void stop_workload(pid_t workload) {
    ::kill(-workload, SIGTERM);
    ::waitpid(workload, nullptr, 0);
    for (int i = 0; i < 10 && ::kill(-workload, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(-workload, SIGKILL);
}

}  // namespace bench
