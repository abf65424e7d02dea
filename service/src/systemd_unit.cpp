#include "systemd_unit.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "unit_template.h"

extern char** environ;

namespace orvane::service {

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Runs systemctl with `args`; true when it exits with 0. Its own messages
// reach the operator's terminal.
bool systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), "systemctl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int rc = ::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ); rc != 0) {
        std::cerr << "cannot run systemctl: " << std::strerror(rc) << "\n";
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int install(const ManageOptions& options) {
    const auto file = options.unit_dir / UNIT_FILE;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << unit_text(options.service_exe);
        if (!out.flush()) {
            std::cerr << "cannot write " << file.string() << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    if (options.call_systemctl && !(systemctl({"daemon-reload"}) && systemctl({"enable", UNIT_FILE}))) {
        std::cerr << "wrote " << file.string() << " but systemd did not take it\n";
        return 1;
    }
    std::cout << "installed " << UNIT_FILE << " (" << file.string() << ")\n";
    return 0;
}

int remove(const ManageOptions& options) {
    if (options.call_systemctl) systemctl({"disable", "--now", UNIT_FILE});  // a unit not loaded is fine
    const auto file = options.unit_dir / UNIT_FILE;
    std::error_code ec;
    if (!std::filesystem::remove(file, ec) && ec) {
        std::cerr << "cannot remove " << file.string() << ": " << ec.message() << "\n";
        return 1;
    }
    if (options.call_systemctl) systemctl({"daemon-reload"});
    std::cout << "removed " << UNIT_FILE << "\n";
    return 0;
}

}  // namespace

std::string unit_text(const std::filesystem::path& service_exe) {
    std::string text = UNIT_TEMPLATE;
    replace_all(text, "@ORVANE_SERVICE_EXE@", service_exe.string());
    replace_all(text, "@ORVANE_SERVICE_DIR@", service_exe.parent_path().string());
    return text;
}

int manage(const std::string& command, const ManageOptions& options) {
    if (command == "install") return install(options);
    if (command == "remove") return remove(options);
    if (command == "start" || command == "stop") {
        if (!systemctl({command, UNIT_FILE})) return 1;
        std::cout << (command == "start" ? "started " : "stopped ") << UNIT_FILE << "\n";
        return 0;
    }
    std::cerr << "usage: orvane-service [install|start|stop|remove] [--unit-dir DIR]\n"
                 "  without a command: run the service in the foreground\n";
    return 2;
}

}  // namespace orvane::service
