// An agent running as root reaches a Wayland desktop for the session's
// user: the session bus and the Wayland socket it is told of, which the
// user can choose (the runtime folder is theirs, and so is the environment
// of their session). Every connection is made as that user, and a bus
// address that cannot be connected as the user is refused: a user cannot
// make root connect anywhere, or run anything, of their choosing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mutter_session.h"
#include "mutter_stack.h"
#include "session_bus.h"
#include "wayland_backend.h"

namespace orvane::platform::wayland {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr long TCP_PEER = -1;  // a TCP connection tells no user

// A listening socket that says who connected to it.
class PeerRecorder {
public:
    static PeerRecorder file(const fs::path& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        PeerRecorder r(AF_UNIX, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::chmod(path.c_str(), 0777);  // any user may connect
        return r;
    }
    static PeerRecorder abstract(const std::string& name) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        return PeerRecorder(AF_UNIX, reinterpret_cast<sockaddr*>(&addr),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
    }
    static PeerRecorder tcp_loopback() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return PeerRecorder(AF_INET, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    PeerRecorder(PeerRecorder&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
    PeerRecorder(const PeerRecorder&) = delete;
    ~PeerRecorder() {
        if (fd_ >= 0) ::close(fd_);
    }

    int port() const { return port_; }
    // The user of the first connection within `wait` (TCP_PEER for TCP),
    // or nothing when none came.
    std::optional<long> connected(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return std::nullopt;
        ucred cred{};
        socklen_t len = sizeof(cred);
        const bool known = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0;
        ::close(peer);
        return known ? static_cast<long>(cred.uid) : TCP_PEER;
    }

private:
    PeerRecorder(int family, const sockaddr* addr, socklen_t len) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, addr, len) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
        sockaddr_in bound{};
        socklen_t bound_len = sizeof(bound);
        if (family == AF_INET && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0)
            port_ = ntohs(bound.sin_port);
    }
    int fd_ = -1;
    int port_ = 0;
};

class RootForAUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only an agent running as root connects for another user";
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "no user nobody to stand for the session's user";
        user = nobody->pw_uid;
        char name[] = "/tmp/orvane-bus-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(name));
        dir = name;
        ::chmod(name, 0755);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    // Connects to `address` for the user: the message thrown, or "" when
    // it connected (kept in `bus`: it waits for an answer that the peers
    // here, which do not speak, give only by closing).
    std::string refusal_of(const std::string& address) {
        try {
            bus = connect_session_bus(address, user);
            return "";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    uid_t user = 0;
    fs::path dir;
    BusPtr bus;
};

// The forms a root agent can connect as the user are used, as the user;
// the others (a TCP port, a program to run) are refused before anything
// is connected or run.
TEST_F(RootForAUser, TheSessionBusIsConnectedAsTheUserOrNotAtAll) {
    PeerRecorder file = PeerRecorder::file(dir / "bus");
    const std::string abstract_name = "orvane-bus-test-" + std::to_string(::getpid());
    PeerRecorder abstract = PeerRecorder::abstract(abstract_name);
    PeerRecorder tcp = PeerRecorder::tcp_loopback();
    const std::string tcp_address = "tcp:host=127.0.0.1,port=" + std::to_string(tcp.port());
    // A program of the user's: it leaves behind whose rights it ran with.
    const fs::path program = dir / "program", ran = dir / "ran";
    std::ofstream(program) << "#!/bin/sh\nid -u > " << ran.string() << "\n";
    ::chmod(program.c_str(), 0755);

    const struct {
        const char* name;
        std::string address;
        PeerRecorder* reached;  // where the user's connection arrives; null: refused
    } cases[] = {
        {"a socket file", "unix:path=" + (dir / "bus").string(), &file},
        {"an abstract socket", "unix:abstract=" + abstract_name, &abstract},
        {"a socket file after a TCP port", tcp_address + ";unix:path=" + (dir / "bus").string(), &file},
        {"a TCP port", tcp_address, nullptr},
        {"a program to run", "unixexec:path=" + program.string(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = refusal_of(c.address);
        if (c.reached) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(c.reached->connected(2s), static_cast<long>(user)) << "not connected as the session's user";
        } else {
            EXPECT_NE(refusal.find("as user " + std::to_string(user)), std::string::npos) << refusal;
        }
        for (PeerRecorder* other : {&file, &abstract, &tcp})
            EXPECT_EQ(other->connected(c.reached == other ? 0ms : 100ms), std::nullopt) << "a connection elsewhere";
        bus.reset();
        EXPECT_FALSE(fs::exists(ran)) << "the user's program ran as user " << std::ifstream(ran).rdbuf();
    }
}

// The compositor's name comes from the process behind the Wayland socket,
// which the user's runtime folder names; a socket only root may reach is
// not connected for them.
TEST_F(RootForAUser, TheWaylandSocketIsProbedAsTheUser) {
    const fs::path hidden = dir / "root-only";
    fs::create_directory(hidden);
    ::chmod(hidden.c_str(), 0700);
    PeerRecorder roots = PeerRecorder::file(hidden / "socket");
    PeerRecorder users = PeerRecorder::file(dir / "wayland-0");
    fs::create_symlink(hidden / "socket", dir / "wayland-1");

    const struct {
        const char* display;
        PeerRecorder* listener;
        std::optional<long> expected;
    } cases[] = {{"wayland-0", &users, user}, {"wayland-1", &roots, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        try {
            // No bus there: the probe of the socket comes first.
            check_compositor({"unix:path=" + (dir / "no-bus").string(), dir.string(), user}, c.display);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(c.listener->connected(300ms), c.expected);
    }
}

// Whose the session is comes from its runtime folder; without one a root
// agent connects nowhere rather than as root.
TEST_F(RootForAUser, ASessionWithoutARuntimeFolderIsRefused) {
    PeerRecorder file = PeerRecorder::file(dir / "bus");
    std::string refusal;
    try {
        install({"wayland", "wayland-0", "", (dir / "gone").string(), "unix:path=" + (dir / "bus").string()});
    } catch (const std::runtime_error& e) {
        refusal = e.what();
    }
    EXPECT_NE(refusal.find("cannot tell whose Wayland session this is"), std::string::npos) << refusal;
    EXPECT_EQ(file.connected(300ms), std::nullopt);
}

// A real bus of the user's, over either socket form: the bus itself says
// the connection is the user's.
TEST_F(RootForAUser, TheUsersOwnBusSeesTheUser) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon on this machine";
    ASSERT_EQ(::chown(dir.c_str(), user, static_cast<gid_t>(-1)), 0);  // the bus's socket goes in it
    const std::string addresses[] = {"unix:path=" + (dir / "bus").string(),
                                     "unix:abstract=orvane-bus-test-" + std::to_string(::getpid())};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        test::GroupProcess daemon({"dbus-daemon", "--session", "--nofork", "--address=" + address},
                                  {"PATH=/usr/bin:/bin"}, user, null, null, null);
        ::close(null);
        std::string problem = "not started";
        for (int i = 0; i < 100 && !problem.empty(); ++i) {
            problem = refusal_of(address);
            if (!problem.empty()) std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(problem, "");
        const char* unique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(bus.get(), &unique), 0);
        BusError error;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetConnectionUnixUser", error.get(), &reply, "s",
                                         unique);
        ASSERT_GE(r, 0) << error.text(r);
        std::uint32_t seen = 0;
        sd_bus_message_read(reply, "u", &seen);
        sd_bus_message_unref(reply);
        EXPECT_EQ(seen, user);
        bus.reset();
    }
}

// Which entries of an address name a socket, and which one.
TEST(BusAddress, UnixSocketsAreTakenFromTheirEntries) {
    const struct {
        const char* address;
        std::vector<std::optional<UnixSocketName>> sockets;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", {UnixSocketName{"/run/user/1000/bus", false}}},
        {"unix:abstract=/tmp/dbus-x,guid=0123", {UnixSocketName{"/tmp/dbus-x", true}}},
        {"unix:path=/tmp/with%20space%2csign", {UnixSocketName{"/tmp/with space,sign", false}}},
        {"tcp:host=localhost,port=1;unix:path=/b", {std::nullopt, UnixSocketName{"/b", false}}},
        {"unix:path=/a,abstract=b", {std::nullopt}},
        {"unix:path=/bad%2", {std::nullopt}},
        {"unix:tmpdir=/tmp", {std::nullopt}},
        {"unixexec:path=/bin/sh", {std::nullopt}},
        {";;", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<std::optional<UnixSocketName>> got;
        for (const BusAddressEntry& e : parse_bus_address(c.address)) got.push_back(e.socket);
        ASSERT_EQ(got.size(), c.sockets.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].has_value(), c.sockets[i].has_value());
            if (got[i] && c.sockets[i]) {
                EXPECT_EQ(got[i]->name, c.sockets[i]->name);
                EXPECT_EQ(got[i]->abstract, c.sockets[i]->abstract);
            }
        }
    }
}

}  // namespace
}  // namespace orvane::platform::wayland
