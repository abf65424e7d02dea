#include "agent_process.h"

#include <stdexcept>

#include "orvane/net.h"
#include "orvane/tlsutil.h"
#include "test_support.h"

namespace orvane::test {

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
    // Wine makes its prefix on first use and says so on the program's
    // output; made first, the agent's output is the agent's own.
    if (!fs::exists(wine_->prefix / "system.reg")) {
        ChildProcess boot(wine_->wine, {"wineboot", "--init"}, environment(), dir_ / "wineboot.txt");
        if (boot.wait_exit(180) != 0) throw std::runtime_error("wineboot failed:\n" + boot.output());
    }
}

std::map<std::string, std::string> AgentProcess::environment() const {
    std::map<std::string, std::string> env{
        {"DISPLAY", display_}, {"HOME", home().string()}, {"PUBLIC", public_folder().string()}};
    if (wine_) {
        env["WINEPREFIX"] = wine_->prefix.string();
        env["WINEDEBUG"] = "-all";
    }
    return env;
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
    // `wine` turns into the Windows program itself, so killing it kills the agent.
    if (wine_) args.insert(args.begin(), program_.string());
    process_ = std::make_unique<ChildProcess>(wine_ ? wine_->wine : program_, args, environment(), out);
    if (!process_->wait_for_output("agent listening (TLS) on port " + std::to_string(port_), 20))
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
