#include "agent_process.h"

#include <signal.h>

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
    // Made before the agent starts, so that its output is its own and not
    // Wine's words about making a prefix; copied from a template that was
    // complete when made, since a test's Wine processes end with the test
    // and may take unsaved registry changes with them.
    if (!fs::exists(wine_->prefix / "system.reg"))
        make_fresh_wine_prefix(wine_->wine, wine_->wineserver, wine_->prefix.string() + "-template", wine_->prefix,
                               environment());
}

void make_fresh_wine_prefix(const std::filesystem::path& wine, const std::filesystem::path& wineserver,
                            const std::filesystem::path& template_prefix, const std::filesystem::path& prefix,
                            std::map<std::string, std::string> env) {
    namespace fs = std::filesystem;
    if (!fs::exists(template_prefix / "system.reg")) {
        // Made under another name and renamed when complete, so that an
        // interrupted run leaves no half-made template behind.
        const fs::path making = template_prefix.string() + ".making";
        fs::remove_all(making);
        env["WINEPREFIX"] = making.string();
        env["WINEDEBUG"] = "-all";
        ChildProcess boot(wine, {"wineboot", "--init"}, env, making.string() + ".txt");
        if (boot.wait_exit(180) != 0) throw std::runtime_error("wineboot failed:\n" + boot.output());
        // The registry reaches its files when the prefix's wineserver ends.
        ChildProcess server(wineserver, {"-w"}, env, making.string() + "-server.txt");
        if (!server.wait_exit(60)) throw std::runtime_error("the template's wineserver did not end");
        fs::rename(making, template_prefix);
    }
    fs::remove_all(prefix);
    fs::copy(template_prefix, prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::map<std::string, std::string> AgentProcess::environment() const {
    std::map<std::string, std::string> env{
        {"DISPLAY", display_}, {"HOME", home().string()}, {"PUBLIC", public_folder().string()}};
    if (wine_) {
        env["WINEPREFIX"] = wine_->prefix.string();
        env["WINEDEBUG"] = "-all";
    }
    for (const auto& [name, value] : session_env_) env[name] = value;
    return env;
}

void AgentProcess::restart_on_same_port() {
    kill();
    // Held from the moment the agent let go of it.
    if (!held_port_ || held_port_->number() != port_) held_port_.emplace(port_);
    launch(std::nullopt, port_);
}

void AgentProcess::start(const std::optional<std::string>& password_option) {
    held_port_.reset();
    launch(password_option, 0);
}

void AgentProcess::launch(const std::optional<std::string>& password_option, std::uint16_t port) {
    kill();
    std::vector<std::string> args = {"--port", std::to_string(port)};
    if (password_option) {
        args.push_back("--password");
        args.push_back(*password_option);
    }
    const auto out = dir_ / ("output-" + std::to_string(++starts_) + ".txt");
    // `wine` turns into the Windows program itself, so killing it kills the agent.
    if (wine_) args.insert(args.begin(), program_.string());
    process_ = std::make_unique<ChildProcess>(wine_ ? wine_->wine : program_, args, environment(), out);
    port_ = process_->wait_for_port("agent listening (TLS) on port ", 20);
    if (port != 0 && port_ != port)
        throw std::runtime_error("the agent listens on port " + std::to_string(port_) + ", not " + std::to_string(port));
}

void AgentProcess::kill() {
    if (process_) process_->kill();
}

void AgentProcess::signal(int signal_number) {
    if (process_) ::kill(process_->pid(), signal_number);
}

std::optional<int> AgentProcess::wait_exit(double seconds) {
    return process_ ? process_->wait_exit(seconds) : std::nullopt;
}

long AgentProcess::pid() const { return process_ ? process_->pid() : -1; }

std::string AgentProcess::output() const { return process_ ? process_->output() : ""; }

std::unique_ptr<TlsConnection> AgentProcess::connect() const {
    auto conn = TlsConnection::connect(client_context(), Socket::connect_tcp("127.0.0.1", port_, 5), "", 10);
    conn->set_recv_timeout(30);
    return conn;
}

}  // namespace orvane::test
