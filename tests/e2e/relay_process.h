// The real orvane-relay program for end-to-end tests, with a certificate
// signed by a certificate authority the test makes and trusts through
// SSL_CERT_FILE, as a real deployment trusts a public one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace orvane::test {

// A test certificate authority and a server certificate it signed for
// "localhost" and 127.0.0.1 (made with the openssl program).
struct TestAuthority {
    std::filesystem::path ca_cert, server_cert, server_key;
};
TestAuthority make_test_authority(const std::filesystem::path& dir);

class RelayProcess {
public:
    // Starts orvane-relay on loopback: a TCP relay and a wss:// relay with
    // the authority's server certificate, checking `key`, both on ports the
    // relay picks ("any") and names in its listening lines.
    RelayProcess(const std::filesystem::path& dir, const TestAuthority& authority, const std::string& key);
    void kill();
    // Again, on the same ports, which the test holds from the first
    // restart on (ReservedPort) so that no other program takes them.
    void start();
    long pid() const;

    std::uint16_t tcp_port() const { return tcp_port_; }
    std::uint16_t web_port() const { return web_port_; }
    std::string wss_url() const { return "wss://localhost:" + std::to_string(web_port_); }
    std::string tcp_address() const { return "127.0.0.1:" + std::to_string(tcp_port_); }
    std::string output() const;

private:
    std::filesystem::path dir_;
    TestAuthority authority_;
    std::uint16_t tcp_port_ = 0, web_port_ = 0;  // 0 until the first start
    std::vector<ReservedPort> held_ports_;
    int starts_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvane::test
