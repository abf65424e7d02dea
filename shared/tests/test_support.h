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

// A loopback port that was free a moment ago, for a program to listen on.
std::uint16_t free_port();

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
