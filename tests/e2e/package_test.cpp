// The Debian package that cpack made from this build (scripts/test.sh makes
// it right after building): its exact contents, its dependencies, its
// maintainer scripts, and the agent run from the unpacked folder, which must
// find its prompt program beside it. Skipped when there is no package, or
// only one older than the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "e2e_util.h"
#include "orvane/agent/prompt.h"
#include "orvane/client.h"
#include "orvane/net.h"
#include "test_support.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

const std::string AGENT_DIR = ORVANE_AGENT_INSTALL_DIR;
const std::string UNIT_FILE = std::string(ORVANE_SYSTEMD_UNIT_DIR) + "/OrvaneRemoteService.service";
constexpr auto npos = std::string::npos;

// A command-line tool's exit code and standard output.
CommandResult run(const std::vector<std::string>& argv) {
    return run_on_display("", argv, {}, std::chrono::seconds(60));
}

// This version's package in the package folder, if cpack has made one.
std::optional<fs::path> find_package() {
    const std::string prefix = std::string("orvane-remote_") + ORVANE_PACKAGE_VERSION + "_";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ORVANE_PACKAGE_DIR, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".deb")) return entry.path();
    }
    return std::nullopt;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = find_package();
        if (!found) GTEST_SKIP() << "no package in " ORVANE_PACKAGE_DIR " (cpack makes it)";
        deb = found->string();
        std::error_code ec;  // no agent built: nothing to compare with
        if (fs::last_write_time(*found) < fs::last_write_time(ORVANE_AGENT_BIN, ec))
            GTEST_SKIP() << deb << " is older than the agent just built: run cpack again";
        ASSERT_EQ(run({"dpkg-deb", "-x", deb, root.string()}).exit_code, 0);
    }

    TempDir dir;
    std::string deb;
    const fs::path root = dir / "root";  // the package unpacked
};

TEST_F(Package, HoldsTheProgramsTheUnitAndTheDesktopEntryAndNothingElse) {
    const CommandResult listing = run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(listing.exit_code, 0);
    std::map<std::string, std::string> files;  // path → mode; folders left out
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        if (!mode.starts_with('d')) files[path] = mode;
    }
    const std::string program = "-rwxr-xr-x", text = "-rw-r--r--";
    const std::map<std::string, std::string> expected = {
        {"." + AGENT_DIR + "/orvane-agent", program},
        {"." + AGENT_DIR + "/orvane-prompt", program},
        {"." + AGENT_DIR + "/orvane-service", program},
        {"./usr/bin/orvane-viewer", program},
        {"./usr/share/applications/orvane-viewer.desktop", text},
        {"." + UNIT_FILE, text},
    };
    EXPECT_EQ(files, expected) << listing.out;

    // The unit starts the packaged service in the agent's folder.
    const std::string unit = read_file(root / ("." + UNIT_FILE));
    EXPECT_NE(unit.find("\nExecStart=" + AGENT_DIR + "/orvane-service\n"), npos) << unit;
    EXPECT_NE(unit.find("\nWorkingDirectory=" + AGENT_DIR + "\n"), npos) << unit;
    EXPECT_EQ(unit.find('@'), npos) << unit;
    EXPECT_NE(read_file(root / "usr/share/applications/orvane-viewer.desktop").find("\nExec=orvane-viewer"), npos);
}

TEST_F(Package, DependsOnTheLibrariesItsProgramsLink) {
    const CommandResult depends = run({"dpkg-deb", "-f", deb, "Depends"});
    ASSERT_EQ(depends.exit_code, 0);
    // "libc6 (>= 2.34), libqt6core6 (>= 6.1.2), ...": the names, not the versions.
    std::set<std::string> names;
    std::istringstream words(depends.out);
    for (std::string word; words >> word;) {
        if (word.ends_with(',')) word.pop_back();
        if (!word.empty() && std::islower(static_cast<unsigned char>(word[0]))) names.insert(word);
    }
    // One library each of the agent, the dialogs, the viewer and the X input;
    // versioned names (libssl3, libavcodec59) by their stem.
    for (const std::string stem : {"libc6", "libssl", "libturbojpeg", "libavcodec", "libqt6widgets6", "libswscale",
                                   "libxtst6"}) {
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(stem); }))
            << stem << " missing from: " << depends.out;
    }
}

// With a systemctl that only writes down its arguments first in PATH, the
// scripts of an installation and a removal succeed, and call it only where
// systemd is running.
TEST_F(Package, MaintainerScriptsTouchSystemdOnlyWhereItRuns) {
    const fs::path control = dir / "control", bin = dir / "bin", calls = dir / "calls.txt";
    ASSERT_EQ(run({"dpkg-deb", "-e", deb, control.string()}).exit_code, 0);
    fs::create_directories(bin);
    write_file(bin / "systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n");
    fs::permissions(bin / "systemctl", fs::perms::owner_all);
    const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");

    for (const auto& [script, action] :
         {std::pair{"postinst", "configure"}, std::pair{"prerm", "remove"}, std::pair{"postrm", "remove"}})
        EXPECT_EQ(run({"env", path, (control / script).string(), action}).exit_code, 0) << script;

    const std::string called = fs::exists(calls) ? read_file(calls) : "";
    if (fs::is_directory("/run/systemd/system"))
        EXPECT_EQ(called,
                  "daemon-reload\nenable --now OrvaneRemoteService.service\n"
                  "stop OrvaneRemoteService.service\ndaemon-reload\n");
    else
        EXPECT_EQ(called, "");
}

// The unpacked agent with no password set: an access request brings up the
// prompt program lying beside it on the agent's display, and accepting
// there admits the viewer.
TEST_F(Package, UnpackedAgentAsksThePersonAtItsDisplay) {
    Xvfb xvfb;
    fs::create_directories(dir / "home");
    ChildProcess agent(root / ("." + AGENT_DIR) / "orvane-agent", {"--port", "0"},
                       {{"DISPLAY", xvfb.name()}, {"HOME", (dir / "home").string()},
                        {"PUBLIC", (dir / "public").string()}},
                       dir / "agent.txt");
    const std::uint16_t port = agent.wait_for_port("agent listening (TLS) on port ", 20);
    EXPECT_NE(agent.output().find("no unattended password set"), npos) << agent.output();

    auto login = std::async(std::launch::async, [&] {
        return orvane::connect(PinStore(dir / "pins.json"), "127.0.0.1", Credentials{}, port);
    });
    std::string windows;
    EXPECT_TRUE(eventually([&] {
        windows = run_on_display(xvfb.name(), {"xdotool", "search", "--name", orvane::agent::PROMPT_TITLE}).out;
        return !windows.empty();
    }, std::chrono::seconds(15))) << "no prompt on " << xvfb.name() << "\n" << agent.output();
    if (windows.empty()) agent.kill();  // the request fails now rather than after the prompt's time
    else
        accept_prompt(xvfb.name(), windows.substr(0, windows.find('\n')));
    try {
        const ClientConnection session = login.get();
        EXPECT_EQ(session.info.w, 1920);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not admitted: " << e.what() << "\n" << agent.output();
    }
}

}  // namespace
}  // namespace orvane::test
