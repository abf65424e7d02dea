#include "relay_process.h"

#include <cstdlib>
#include <stdexcept>

#include "orvane/net.h"
#include "test_support.h"

namespace orvane::test {

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TestAuthority make_test_authority(const std::filesystem::path& dir) {
    TestAuthority a{dir / "ca.pem", dir / "relay.pem", dir / "relay-key.pem"};
    const std::string d = dir.string();
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Orvane-test-CA -keyout " + d + "/ca-key.pem -out " +
        a.ca_cert.string());
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + a.server_key.string() + " -out " + d +
        "/relay.csr");
    write_file(dir / "san.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    run("openssl x509 -req -in " + d + "/relay.csr -CA " + a.ca_cert.string() + " -CAkey " + d +
        "/ca-key.pem -CAcreateserial -days 2 -extfile " + d + "/san.cnf -out " + a.server_cert.string());
    return a;
}

RelayProcess::RelayProcess(const std::filesystem::path& dir, const TestAuthority& authority, const std::string& key)
    : dir_(dir), authority_(authority) {
    write_file(dir_ / "relay-key.txt", key + "\n");
    start();
}

void RelayProcess::start() {
    kill();
    const bool again = tcp_port_ != 0;
    // Held from the moment the relay let go of them.
    if (again && held_ports_.empty()) {
        held_ports_.emplace_back(tcp_port_);
        held_ports_.emplace_back(web_port_);
    }
    const auto port_option = [again](std::uint16_t port) { return again ? std::to_string(port) : "any"; };
    const auto out = dir_ / ("relay-output-" + std::to_string(++starts_) + ".txt");
    process_ = std::make_unique<ChildProcess>(
        ORVANE_RELAY_BIN,
        std::vector<std::string>{"--bind", "127.0.0.1", "--tcp-port", port_option(tcp_port_), "--web-port",
                                 port_option(web_port_), "--cert", authority_.server_cert.string(), "--key",
                                 authority_.server_key.string(), "--key-file", (dir_ / "relay-key.txt").string()},
        std::map<std::string, std::string>{}, out);
    tcp_port_ = process_->wait_for_port("TCP relay listening on port ", 10);
    web_port_ = process_->wait_for_port("WebSocket relay listening on port ", 10);
}

long RelayProcess::pid() const { return process_ ? process_->pid() : -1; }

void RelayProcess::kill() {
    if (process_) process_->kill();
}

std::string RelayProcess::output() const { return process_ ? process_->output() : ""; }

}  // namespace orvane::test
