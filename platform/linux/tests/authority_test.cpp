// Which X authority a program started on a display is given: the file named
// by the X server that holds the display's socket, read with that server's
// user's rights. Needs root (servers of other users, files only root reads).
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/processes.h"
#include "test_support.h"
#include "x11_displays.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

constexpr uid_t NOBODY = 65534;
const fs::path SOCKET_DIR = "/tmp/.X11-unix";

// A display number with neither socket nor lock file.
unsigned free_display() {
    for (unsigned n = 600;; ++n)
        if (!fs::exists(fs::symlink_status(SOCKET_DIR / ("X" + std::to_string(n)))) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return n;
}

// A program running as `uid` whose command line names it an X server of
// display `number` with "-auth FILE", listening on `socket` unless that is
// empty (then it only carries the name).
class FakeXServer {
public:
    FakeXServer(const fs::path& socket, uid_t uid, unsigned number, const fs::path& auth) : socket_(socket) {
        const std::string display = ":" + std::to_string(number), auth_text = auth.string();
        const char* argv[] = {"Xfake", "-c", "read line", display.c_str(), "-auth", auth_text.c_str(), nullptr};
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socket.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
        int input[2];
        if (::pipe(input) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // kept across exec
            if (!socket.empty() && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(127);
            if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(127);
            if (!socket.empty() && ::listen(fd, 8) != 0) ::_exit(127);
            ::dup2(input[0], 0);
            ::execv("/bin/sh", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];  // held open: the program waits for a line that never comes
        const fs::path command_line = "/proc/" + std::to_string(pid_) + "/cmdline";
        if (!test::eventually([&] { return test::read_file(command_line).starts_with("Xfake"); }, 5s))
            throw std::runtime_error("the fake server did not start");
    }
    ~FakeXServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(input_);
        std::error_code ec;
        if (!socket_.empty()) fs::remove(socket_, ec);
    }

private:
    fs::path socket_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// What a program started on display `number` reads from $XAUTHORITY ("" when
// it has none or cannot read it).
std::string authority_seen_on(unsigned number, const TempDir& dir) {
    const fs::path out = dir / "seen.txt";
    fs::remove(out);
    const auto reader = launch_in_session(
        {number + 1, "/bin/sh", {"-c", "{ [ -z \"$XAUTHORITY\" ] || cat \"$XAUTHORITY\"; echo '<end>'; } > \"$0\" 2>/dev/null",
                                 out.string()}, dir.path(), {}, {}});
    test::eventually([&] { return test::read_file(out).find("<end>") != std::string::npos; }, 5s);
    std::string seen = test::read_file(out);
    return seen.substr(0, seen.find("<end>"));
}

TEST(XAuthority, IsTheFileOfTheServerOnTheSocketReadWithItsUsersRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    test::write_file(dir / "root-only", "root's secret");
    fs::permissions(dir / "root-only", fs::perms(0600));
    test::write_file(dir / "nobodys-cookie", "nobody's cookie");
    ASSERT_EQ(::chown((dir / "nobodys-cookie").c_str(), NOBODY, NOBODY), 0);
    fs::permissions(dir / "nobodys-cookie", fs::perms(0600));
    fs::create_directories(SOCKET_DIR);

    enum class Socket { none, on_display, linked_from_display };
    const struct {
        const char* name;
        Socket socket;
        uid_t uid;
        const char* auth;
        std::string seen;
    } cases[] = {
        {"a program that only calls itself an X server", Socket::none, NOBODY, "root-only", ""},
        {"a server of another user naming a file only root reads", Socket::on_display, NOBODY, "root-only", ""},
        {"a server of another user naming its own file", Socket::on_display, NOBODY, "nobodys-cookie",
         "nobody's cookie"},
        {"a server of root's (a display manager's)", Socket::on_display, 0, "root-only", "root's secret"},
        {"the display's socket is a link", Socket::linked_from_display, NOBODY, "nobodys-cookie", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned number = free_display();
        const fs::path display_socket = SOCKET_DIR / ("X" + std::to_string(number));
        const fs::path bound = c.socket == Socket::on_display          ? display_socket
                               : c.socket == Socket::linked_from_display ? dir / "elsewhere"
                                                                         : fs::path();
        FakeXServer server(bound, c.uid, number, dir / c.auth);
        if (c.socket == Socket::linked_from_display) fs::create_symlink(bound, display_socket);
        EXPECT_EQ(authority_seen_on(number, dir), c.seen);
        if (c.socket == Socket::linked_from_display) fs::remove(display_socket);
    }
}

// Which process is the server is told by the display's socket (above); its
// command line gives the file.
TEST(X11Displays, TheAuthorityFileIsTheServersAuthArgument) {
    using linux_common::authority_in_arguments;
    using Args = std::vector<std::string>;
    const struct {
        Args argv;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {{"/usr/lib/xorg/Xorg", ":0", "-seat", "seat0", "-auth", "/run/lightdm/root/:0"}, "/run/lightdm/root/:0"},
        {{"Xvfb", "-auth", "/tmp/a", ":3"}, "/tmp/a"},
        {{"Xvfb", ":0", "-screen", "0", "1920x1080x24"}, std::nullopt},  // no authority
        {{"Xorg", ":0", "-auth"}, std::nullopt},
        {{"-auth"}, std::nullopt},  // the program's own name is no option
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(authority_in_arguments(c.argv), c.expected) << testing::PrintToString(c.argv);
}

}  // namespace
}  // namespace orvane::platform
