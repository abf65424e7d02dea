// The real agent program running in a private program directory on a
// given X display, as a test starts it: the Linux program, or the Windows
// one under Wine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "orvane/tls.h"
#include "test_support.h"

namespace orvane::test {

// The Windows agent and the Wine that runs it. Wine keeps its Windows
// installation (registry, C: drive) in `prefix`, a copy of a template
// (`prefix` + "-template") made on first use.
struct UnderWine {
    std::filesystem::path wine;        // the `wine` command
    std::filesystem::path wineserver;  // the `wineserver` command
    std::filesystem::path exe;         // OrvaneRemoteAgent.exe
    std::filesystem::path prefix;
};

// Makes `prefix` a new Wine prefix, a copy of `template_prefix`, which is
// made once with wineboot when it does not exist yet: a copy takes a second
// where Wine takes the better part of a minute to make a prefix. `env` is
// the environment wineboot runs in (its display, HOME).
void make_fresh_wine_prefix(const std::filesystem::path& wine, const std::filesystem::path& wineserver,
                            const std::filesystem::path& template_prefix, const std::filesystem::path& prefix,
                            std::map<std::string, std::string> env);

class AgentProcess {
public:
    // Copies the agent and its prompt program into `dir`; HOME becomes
    // dir/home (with a Desktop folder) and PUBLIC dir/public for the
    // agent's file service.
    AgentProcess(const std::filesystem::path& dir, std::string display);
    // Copies the Windows agent into `dir` and runs it with Wine. HOME is
    // the prefix's own (prefix + "-home"), where Wine links the Windows
    // user's Desktop when it makes the prefix.
    AgentProcess(const std::filesystem::path& dir, std::string display, UnderWine wine);

    // Starts the agent with --port 0 and takes the port its listening line
    // names; throws when none comes in time.
    void start(const std::optional<std::string>& password_option = std::nullopt);
    // Ends the agent and starts it again in the same folder and on the same
    // port, which the test holds from then on (ReservedPort), so that no
    // other program takes it between two restarts. The Linux agent only:
    // the Windows one does not listen with SO_REUSEADDR.
    void restart_on_same_port();
    void kill();
    // Sends the agent `signal_number` (under Wine, the Windows program's own
    // process: Wine turns SIGINT into the console's Ctrl+C).
    void signal(int signal_number);
    // The agent's exit code once it has ended (-1 for a signal), or nothing
    // while it still runs after `seconds`.
    std::optional<int> wait_exit(double seconds);

    std::uint16_t port() const { return port_; }
    long pid() const;
    std::filesystem::path dir() const { return dir_; }
    std::filesystem::path home() const { return home_; }
    std::filesystem::path public_folder() const { return dir_ / "public"; }
    std::string output() const;
    // The agent's environment: display and folders, and Wine's settings;
    // other Windows programs of a test share the agent's Wine with it.
    std::map<std::string, std::string> environment() const;
    // Variables of the desktop session the agent runs in, set on top of
    // the display (a Wayland session's bus and runtime folder); from the
    // next start on.
    void set_session_environment(std::map<std::string, std::string> env) { session_env_ = std::move(env); }

    // A viewer's TLS connection to the agent.
    std::unique_ptr<TlsConnection> connect() const;

private:
    // Starts the agent on `port` (0: any) and takes the port it listens on.
    void launch(const std::optional<std::string>& password_option, std::uint16_t port);

    std::filesystem::path dir_;
    std::string display_;
    std::optional<UnderWine> wine_;
    std::filesystem::path program_;
    std::filesystem::path home_;
    std::uint16_t port_ = 0;
    std::optional<ReservedPort> held_port_;  // after restart_on_same_port
    std::unique_ptr<ChildProcess> process_;
    int starts_ = 0;
    std::map<std::string, std::string> session_env_;
};

}  // namespace orvane::test
