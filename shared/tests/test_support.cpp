#include "test_support.h"

#include <cmath>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvane/tlsutil.h"
#include "orvane/wsrelay.h"

namespace orvane::test {

ReservedPort::ReservedPort() : ReservedPort(0) {}

ReservedPort::ReservedPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw SocketError(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        const int error = errno;
        ::close(fd_);
        throw SocketError("cannot reserve port " + std::to_string(port) + ": " + std::strerror(error));
    }
    number_ = ntohs(addr.sin_port);
}

ReservedPort::~ReservedPort() {
    if (fd_ >= 0) ::close(fd_);
}

ReservedPort::ReservedPort(ReservedPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), number_(std::exchange(other.number_, 0)) {}

ReservedPort& ReservedPort::operator=(ReservedPort&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        number_ = std::exchange(other.number_, 0);
    }
    return *this;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::size_t settled_thread_count() {
    const auto count = [] {
        const std::filesystem::directory_iterator tasks("/proc/self/task");
        return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
    };
    std::size_t seen = count();
    for (int look = 0; look < 50; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t again = count();
        if (again == seen) break;
        seen = again;
    }
    return seen;
}

namespace {

// Before a test process ends: the bridge threads that the test's
// connections left behind finish first (they may still be sending a close
// frame, which needs OpenSSL, which the process's exit tears down).
class BridgesFinish : public ::testing::Environment {
public:
    void TearDown() override {
        for (int i = 0; i < 500 && bridge_threads_running() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};
[[maybe_unused]] ::testing::Environment* const bridges_finish = ::testing::AddGlobalTestEnvironment(new BridgesFinish);

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("orvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore rights that a test may have taken away so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

const TestIdentity& test_identity() {
    static TempDir dir;
    static const TestIdentity id = [] {
        TestIdentity made{dir / "cert.pem", dir / "key.pem"};
        ensure_cert(made.cert, made.key);
        return made;
    }();
    return id;
}

TcpPair make_tcp_pair() {
    Listener listener = Listener::bind("127.0.0.1", 0);
    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    Socket client = Socket::connect_tcp("127.0.0.1", listener.port(), 5);
    return {accepted.get(), std::move(client)};
}

TlsPair make_tls_pair() {
    const TestIdentity& id = test_identity();
    static const TlsContext server_ctx = server_context(id.cert, id.key);
    TcpPair tcp = make_tcp_pair();
    auto server = std::async(std::launch::async, [&] {
        return TlsConnection::accept(server_ctx, std::move(tcp.server), 10);
    });
    auto client = TlsConnection::connect(client_context(), std::move(tcp.client), "localhost", 10);
    return {server.get(), std::move(client)};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

double psnr(const RgbPicture& a, const RgbPicture& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.pixels.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace orvane::test
