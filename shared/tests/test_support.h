// Small real fixtures for tests: temporary folders and connected TLS pairs
// over loopback.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/net.h"
#include "orvane/picture.h"
#include "orvane/tls.h"

namespace orvane::test {

// The bytes of a text.
inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A TCP port held by the test for as long as this object lives: bound on
// every address with SO_REUSEADDR but never listening. No other program is
// given it, and a connection to it is refused while nothing listens there;
// a program that listens with SO_REUSEADDR (the agent, the relay, HAProxy)
// may still listen on it, and again on the same port after a restart. For
// ports that must be known before a program starts (a ring's file), and as
// an address that refuses. A port that a program picks itself (port 0) and
// names in its log needs none.
class ReservedPort {
public:
    ReservedPort();  // a port the system picks
    // That port; throws SocketError when another socket holds it that
    // would keep a listener off it (a connection's, say).
    explicit ReservedPort(std::uint16_t port);
    ~ReservedPort();
    ReservedPort(ReservedPort&& other) noexcept;
    ReservedPort& operator=(ReservedPort&& other) noexcept;
    std::uint16_t number() const { return number_; }

private:
    int fd_ = -1;
    std::uint16_t number_ = 0;
};

// True once `condition` holds (checked every 10 ms), false after `limit`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The threads of this process, as /proc lists them. A thread that was just
// joined, or has just ended, can keep its entry a moment longer: the count
// is the one two looks 10 ms apart agree on.
std::size_t settled_thread_count();

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A certificate and key made once per test process (RSA generation is slow).
struct TestIdentity {
    std::filesystem::path cert;
    std::filesystem::path key;
};
const TestIdentity& test_identity();

// Both ends of one TLS connection over loopback TCP.
struct TlsPair {
    std::unique_ptr<TlsConnection> server;
    std::unique_ptr<TlsConnection> client;
};
TlsPair make_tls_pair();

// Both ends of one plain TCP connection over loopback.
struct TcpPair {
    Socket server;
    Socket client;
};
TcpPair make_tcp_pair();

std::string read_file(const std::filesystem::path& path);

// Peak signal-to-noise ratio of two pictures of one size, in dB (99 when equal).
double psnr(const RgbPicture& a, const RgbPicture& b);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace orvane::test
