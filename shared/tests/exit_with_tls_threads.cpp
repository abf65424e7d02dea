// Returns from main while detached threads are still making and closing TLS
// connections, as a viewer or agent does when it quits with sessions open.
// The process must end with status 0, not crash in OpenSSL's exit clean-up.
//
// Whether a crash shows depends on where the threads are at the exit, so the
// program runs itself as several child processes, each of which returns only
// once its threads are all busy with TLS, and checks how each one ended.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

#include "orvane/net.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"

extern char** environ;

namespace {

// With OpenSSL's exit clean-up left on, about one such child in six
// crashed: thirty of them all but never miss it.
constexpr int THREADS = 4;
constexpr int CHILDREN = 30;
constexpr std::string_view CHILD_ARG = "--child";

// Threads that have finished one handshake and gone on to the next. Static:
// the threads go on using it after main has returned.
std::atomic<int> threads_in_tls{0};

int return_with_tls_threads_running() {
    const orvane::TlsContext ctx = orvane::client_context();
    for (int i = 0; i < THREADS; ++i) {
        std::thread([ctx] {
            bool counted = false;
            for (;;) {
                // The far end is gone at once, so each handshake fails after
                // its hello: OpenSSL's random generator, error queue and
                // connection objects are all in use.
                auto sockets = orvane::Socket::pair();
                sockets.second.close();
                try {
                    orvane::TlsConnection::connect(ctx, std::move(sockets.first), "", 1.0);
                } catch (const std::exception&) {
                }
                if (!counted) {
                    ++threads_in_tls;
                    counted = true;
                }
            }
        }).detach();
    }
    while (threads_in_tls < THREADS) std::this_thread::yield();
    return 0;
}

// Runs this program again as a child; true when it exited with status 0.
bool child_ends_cleanly(char* self) {
    char* args[] = {self, const_cast<char*>(CHILD_ARG.data()), nullptr};
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ); error != 0) {
        std::fprintf(stderr, "cannot start a child: error %d\n", error);
        return false;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        std::perror("waitpid");
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "child %d ended by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
    else
        std::fprintf(stderr, "child %d exited with status %d\n", static_cast<int>(pid), WEXITSTATUS(status));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == CHILD_ARG) return return_with_tls_threads_running();
    int failed = 0;
    for (int i = 0; i < CHILDREN; ++i) failed += child_ends_cleanly(argv[0]) ? 0 : 1;
    std::printf("%d of %d processes ended cleanly\n", CHILDREN - failed, CHILDREN);
    return failed == 0 ? 0 : 1;
}
