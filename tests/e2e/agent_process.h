// The real agent program running in a private program directory on a
// given X display, as a test starts it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "orvane/tls.h"

namespace orvane::test {

class AgentProcess {
public:
    // Copies the agent and its prompt program into `dir`; HOME becomes
    // dir/home (with a Desktop folder) and PUBLIC dir/public for the
    // agent's file service.
    AgentProcess(const std::filesystem::path& dir, std::string display);

    // Starts the agent on a free port (or the port of its last start) and
    // waits for its listening line.
    void start(const std::optional<std::string>& password_option = std::nullopt);
    // Ends the agent and starts it again in the same folder and on the same port.
    void restart_on_same_port();
    void kill();

    std::uint16_t port() const { return port_; }
    std::filesystem::path dir() const { return dir_; }
    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path public_folder() const { return dir_ / "public"; }
    std::string output() const;

    // A viewer's TLS connection to the agent.
    std::unique_ptr<TlsConnection> connect() const;

private:
    void launch(const std::optional<std::string>& password_option, std::uint16_t port);

    std::filesystem::path dir_;
    std::string display_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    int starts_ = 0;
};

}  // namespace orvane::test
