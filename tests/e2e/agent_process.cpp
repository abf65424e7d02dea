#include "agent_process.h"

#include <stdexcept>

#include "orvane/net.h"
#include "orvane/tlsutil.h"

namespace orvane::test {

namespace {

std::uint16_t free_port() {
    Listener probe = Listener::bind("127.0.0.1", 0);
    return probe.port();
}

}  // namespace

AgentProcess::AgentProcess(const std::filesystem::path& dir, std::string display)
    : dir_(dir), display_(std::move(display)), program_(dir / "orvane-agent"), home_(dir / "home") {
    namespace fs = std::filesystem;
    fs::copy_file(ORVANE_AGENT_BIN, program_, fs::copy_options::overwrite_existing);
    fs::copy_file(ORVANE_PROMPT_BIN, dir_ / "orvane-prompt", fs::copy_options::overwrite_existing);
    fs::create_directories(home() / "Desktop");
}

AgentProcess::AgentProcess(const std::filesystem::path& dir, std::string display, UnderWine wine)
    : dir_(dir),
      display_(std::move(display)),
      wine_(std::move(wine)),
      program_(dir / wine_->exe.filename()),
      home_(wine_->prefix.string() + "-home") {
    namespace fs = std::filesystem;
    fs::copy_file(wine_->exe, program_, fs::copy_options::overwrite_existing);
    fs::create_directories(home() / "Desktop");
}

void AgentProcess::restart_on_same_port() { launch(std::nullopt, port_); }

void AgentProcess::start(const std::optional<std::string>& password_option) {
    launch(password_option, free_port());
}

void AgentProcess::launch(const std::optional<std::string>& password_option, std::uint16_t port) {
    kill();
    port_ = port;
    std::vector<std::string> args = {"--port", std::to_string(port_)};
    if (password_option) {
        args.push_back("--password");
        args.push_back(*password_option);
    }
    const auto out = dir_ / ("output-" + std::to_string(++starts_) + ".txt");
    std::map<std::string, std::string> env{
        {"DISPLAY", display_}, {"HOME", home().string()}, {"PUBLIC", public_folder().string()}};
    // `wine` turns into the Windows program itself, so killing it kills the agent.
    double start_seconds = 20;
    if (wine_) {
        env["WINEPREFIX"] = wine_->prefix.string();
        env["WINEDEBUG"] = "-all";
        args.insert(args.begin(), program_.string());
        start_seconds = 120;  // the first start sets the prefix up
    }
    process_ = std::make_unique<ChildProcess>(wine_ ? wine_->wine : program_, args, env, out);
    if (!process_->wait_for_output("agent listening (TLS) on port " + std::to_string(port_), start_seconds))
        throw std::runtime_error("agent did not start:\n" + process_->output());
}

void AgentProcess::kill() {
    if (process_) process_->kill();
}

std::string AgentProcess::output() const { return process_ ? process_->output() : ""; }

std::unique_ptr<TlsConnection> AgentProcess::connect() const {
    auto conn = TlsConnection::connect(client_context(), Socket::connect_tcp("127.0.0.1", port_, 5), "", 10);
    conn->set_recv_timeout(30);
    return conn;
}

}  // namespace orvane::test
