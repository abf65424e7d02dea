// This PC's agent as the viewer sees it: finding its folder, reading its ID
// and password files, asking systemd about the service, and writing the
// password directly or through an elevated copy of the viewer.
#include "orvane/viewer/local_agent.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "orvane/errors.h"
#include "test_support.h"

namespace orvane::viewer {
namespace {

namespace fs = std::filesystem;
using orvane::test::read_file;
using orvane::test::TempDir;
using orvane::test::write_file;

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms(0755));
}

void make_dir(const fs::path& dir, int mode = 0755) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(mode));
}

void put_file(const fs::path& path, const std::string& content) {
    write_file(path, content);
    fs::permissions(path, fs::perms(0644));
}

// A temporary installation: an agent folder holding agent_id.txt, an empty
// viewer folder and no unit file, so agent_dir() resolves to `agent`.
struct Install {
    TempDir tmp;
    fs::path agent = tmp / "agent";
    fs::path viewer = tmp / "viewer";
    fs::path password = agent / "agent_password.txt";

    Install() {
        fs::permissions(tmp.path(), fs::perms(0755));
        make_dir(agent);
        make_dir(viewer);
        put_file(agent / "agent_id.txt", "123456789");
    }

    LocalAgentConfig config() const {
        LocalAgentConfig c;
        c.unit_files = {tmp / "none.service"};
        c.default_agent_dir = agent;
        c.viewer_dir = viewer;
        c.viewer_exe = "/opt/orvane-remote/orvane-viewer";
        return c;
    }
};

TEST(ExecutableOf, TakesQuotedPathOrFirstWord) {
    const struct {
        std::string line;
        std::optional<std::string> exe;
    } cases[] = {
        {"\"/opt/Orvane Remote/orvane-agent\" --service", "/opt/Orvane Remote/orvane-agent"},
        {"\"/opt/Orvane Remote/orvane-agent\"", "/opt/Orvane Remote/orvane-agent"},
        {"/opt/orvane/orvane-agent --service --verbose", "/opt/orvane/orvane-agent"},
        {"/opt/orvane/orvane-agent", "/opt/orvane/orvane-agent"},
        {"/opt/Orvane Remote/orvane-agent", "/opt/Orvane"},
        {"\"/opt/Orvane Remote/orvane-agent --service", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(executable_of(c.line), c.exe) << c.line;
}

TEST(AgentDir, LooksAtServiceThenViewerThenDefault) {
    enum Where { Svc, Plain, Viewer, Default };
    const struct {
        const char* name;
        const char* exec_start;  // nullptr: no unit file
        std::vector<Where> with_id;
        Where expected;
    } cases[] = {
        {"quoted path with blanks", "ExecStart=\"{svc}/orvane-agent\" --service", {Svc, Viewer, Default}, Svc},
        {"unquoted path", "ExecStart={plain}/orvane-agent --service", {Plain, Viewer, Default}, Plain},
        {"blanks around =", "ExecStart = {plain}/orvane-agent", {Plain, Viewer}, Plain},
        {"unquoted path cut at its blank", "ExecStart={svc}/orvane-agent", {Svc, Viewer}, Viewer},
        {"service folder without ID", "ExecStart=\"{svc}/orvane-agent\"", {Viewer, Default}, Viewer},
        {"unclosed quote", "ExecStart=\"{svc}/orvane-agent --service", {Svc, Default}, Default},
        {"no unit, viewer folder", nullptr, {Viewer, Default}, Viewer},
        {"no unit, default folder", nullptr, {Default}, Default},
        {"nothing anywhere", nullptr, {}, Default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dirs[] = {tmp / "Program Files" / "Orvane Agent", tmp / "plain", tmp / "viewer",
                                 tmp / "default"};
        for (const Where w : {Svc, Plain, Viewer}) fs::create_directories(dirs[w]);
        for (const Where w : c.with_id) {
            fs::create_directories(dirs[w]);
            write_file(dirs[w] / "agent_id.txt", "123456789");
        }
        LocalAgentConfig config;
        config.unit_files = {tmp / "OrvaneRemoteService.service"};
        config.viewer_dir = dirs[Viewer];
        config.default_agent_dir = dirs[Default];
        if (c.exec_start) {
            std::string line = c.exec_start;
            for (const auto& [key, dir] : {std::pair{"{svc}", dirs[Svc]}, std::pair{"{plain}", dirs[Plain]}})
                if (const auto at = line.find(key); at != std::string::npos)
                    line.replace(at, std::string(key).size(), dir.string());
            write_file(config.unit_files.front(),
                       "[Unit]\nDescription=Orvane Remote agent\n\n[Service]\n" + line + "\nRestart=always\n");
        }
        EXPECT_EQ(LocalAgent(config).agent_dir(), dirs[c.expected]);
    }
}

TEST(LocalAgentFiles, NothingInstalledShowsNoIdAndNoUnattendedAccess) {
    TempDir tmp;
    LocalAgentConfig config;
    config.unit_files = {tmp / "none.service"};
    config.viewer_dir = tmp.path();
    config.default_agent_dir = tmp / "missing";
    const LocalAgent agent(config);
    EXPECT_EQ(agent.read_id(), std::nullopt);
    EXPECT_FALSE(agent.has_unattended());
}

TEST(LocalAgentFiles, ReadIdGroupsDigitsInThrees) {
    const struct {
        std::optional<std::string> content;  // nullopt: no agent_id.txt
        std::optional<std::string> id;
    } cases[] = {
        {"123456789", "123 456 789"},
        {"1234567890", "123 456 789 0"},
        {"  98765432101 \r\n", "987 654 321 01"},
        {"12345678a", std::nullopt},
        {"123 456 789", std::nullopt},
        {"-12345678", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<missing>"));
        Install in;
        if (c.content) write_file(in.agent / "agent_id.txt", *c.content);
        else fs::remove(in.agent / "agent_id.txt");
        EXPECT_EQ(LocalAgent(in.config()).read_id(), c.id);
    }
}

TEST(LocalAgentFiles, UnattendedNeedsSixCharactersAfterTrimming) {
    const struct {
        std::optional<std::string> content;
        bool on;
    } cases[] = {
        {"12345", false},
        {"123456", true},
        {"  12345 \n", false},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},  // five é: ten bytes
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
        {"password\xff", false},  // not UTF-8: the agent has no password then
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<missing>"));
        Install in;
        if (c.content) write_file(in.password, *c.content);
        EXPECT_EQ(LocalAgent(in.config()).has_unattended(), c.on);
    }
}

TEST(ServiceState, MapsSystemctlAnswers) {
    TempDir tmp;
    const struct {
        const char* name;
        std::string script;  // empty: `program` is used as it is
        std::string program;
        std::string state;
    } cases[] = {
        {"active", "echo active\nexit 0\n", "", "running"},
        {"inactive", "echo inactive\nexit 3\n", "", "stopped"},
        // systemd calls a unit it does not know "inactive" too.
        {"unknown unit", "echo inactive\nexit 3\n", "", "not installed"},
        {"failed", "echo failed\nexit 3\n", "", "stopped"},
        {"pending", "echo activating\nexit 3\n", "", "not installed"},
        {"no output", "exit 4\n", "", "not installed"},
        {"errors are not the answer", "echo active >&2\nexit 4\n", "", "not installed"},
        {"command not found inside", "exit 127\n", "", "unknown"},
        {"missing program path", "", (tmp / "no-such-systemctl").string(), "unknown"},
        {"missing program in PATH", "", "orvane-no-such-systemctl", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAgentConfig config;
        config.systemctl = c.program;
        if (!c.script.empty()) {
            config.systemctl = (tmp / (std::string("systemctl-") + c.name)).string();
            // The unit's load state; any other command line gets no answer at all.
            const std::string load = std::string(c.name) == "unknown unit" ? "not-found" : "loaded";
            write_script(config.systemctl,
                         "[ \"$*\" = \"show -p LoadState --value OrvaneRemoteService\" ] && echo " + load +
                             " && exit 0\n[ \"$*\" = \"is-active OrvaneRemoteService\" ] || exit 9\n" + c.script);
        }
        EXPECT_EQ(LocalAgent(config).service_state(), c.state);
    }
}

TEST(WritePassword, ReplacesAndDeletesTheFileDirectly) {
    Install in;
    write_file(in.password, "a much longer old password\n");
    const LocalAgent agent(in.config());

    EXPECT_TRUE(agent.write_password("n3wpass"));
    EXPECT_EQ(read_file(in.password), "n3wpass");
    EXPECT_TRUE(agent.has_unattended());

    EXPECT_TRUE(agent.write_password(""));
    EXPECT_FALSE(fs::exists(in.password));
    EXPECT_FALSE(agent.has_unattended());
    EXPECT_TRUE(agent.write_password(""));  // already off

    EXPECT_TRUE(agent.write_password("created again"));
    EXPECT_EQ(read_file(in.password), "created again");
}

TEST(WritePassword, OtherFailuresThrowWithoutElevating) {
    Install in;
    const fs::path record = in.tmp / "elevated";
    LocalAgentConfig config = in.config();
    config.default_agent_dir = in.tmp / "missing";
    config.elevate = {(in.tmp / "elevate").string()};
    write_script(config.elevate[0], "touch '" + record.string() + "'\n");
    const LocalAgent agent(config);

    EXPECT_THROW(agent.write_password("secret12"), FileError);
    EXPECT_TRUE(agent.write_password(""));  // nothing there to delete
    EXPECT_FALSE(fs::exists(record));
}

// Sets or unsets an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(WritePassword, HandoffFileLivesInTheUsersDataFolder) {
    const struct {
        const char* xdg;
        const char* home;
        fs::path expected;
    } cases[] = {
        {"/x/data", "/home/u", "/x/data/OrvaneRemote/pw.tmp"},
        {"", "/home/u", "/home/u/.local/share/OrvaneRemote/pw.tmp"},
        {nullptr, "/home/u", "/home/u/.local/share/OrvaneRemote/pw.tmp"},
        {nullptr, nullptr, "/opt/viewer/OrvaneRemote/pw.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EnvVar xdg("XDG_DATA_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        LocalAgentConfig config;
        config.viewer_dir = "/opt/viewer";
        EXPECT_EQ(LocalAgent(config).handoff_file(), c.expected);
    }
}

// An installation whose agent folder the test's user may not change, with a
// stand-in for pkexec that records its arguments and what the hand-off file
// held when it ran, then ends with a given status.
struct DeniedInstall : Install {
    fs::path data = tmp / "data";
    fs::path out = tmp / "out";
    fs::path handoff = data / "OrvaneRemote" / "pw.tmp";

    DeniedInstall() {
        make_dir(data, 0777);
        make_dir(out, 0777);
    }

    LocalAgentConfig config_elevating(const std::string& status) const {
        LocalAgentConfig c = config();
        c.elevate = {(tmp / ("elevate-" + status)).string()};
        write_script(c.elevate[0], "printf '%s\\n' \"$@\" > '" + (out / "args").string() + "'\ncat \"$3\" > '" +
                                       (out / "seen").string() + "'\nexit " + status + "\n");
        return c;
    }

    // Runs write_password in a child process without rights to the agent
    // folder: 0 when it returned true, 1 when false, 2 when it threw.
    int write_without_rights(const LocalAgentConfig& config, const std::string& text) const {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Root passes file permissions, so root becomes "nobody" instead.
            if (::geteuid() == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            } else {
                ::chmod(agent.c_str(), 0555);
                ::chmod(password.c_str(), 0444);
            }
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            try {
                ::_exit(LocalAgent(config).write_password(text) ? 0 : 1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "write_password: %s\n", e.what());
                ::_exit(2);
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::chmod(agent.c_str(), 0755);
        ::chmod(password.c_str(), 0644);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(WritePassword, WithoutRightsHandsOffToAnElevatedCopy) {
    DeniedInstall in;
    put_file(in.password, "oldpassword");
    const LocalAgentConfig config = in.config_elevating("0");

    ASSERT_EQ(in.write_without_rights(config, "n3w passw0rd"), 0);
    EXPECT_EQ(read_file(in.out / "args"), config.viewer_exe.string() + "\n--set-password\n" + in.handoff.string() + "\n");
    EXPECT_EQ(read_file(in.out / "seen"), "n3w passw0rd");
    // The elevated copy deletes the hand-off file; the stand-in did not.
    EXPECT_EQ(read_file(in.handoff), "n3w passw0rd");
    EXPECT_EQ(fs::status(in.handoff).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(in.handoff.parent_path()).permissions(), fs::perms(0700));
    EXPECT_EQ(read_file(in.password), "oldpassword");

    // What the elevated copy then does with it.
    EXPECT_EQ(elevated_set_password(in.handoff, LocalAgent(config)), 0);
    EXPECT_EQ(read_file(in.password), "n3w passw0rd");
    EXPECT_FALSE(fs::exists(in.handoff));
}

TEST(WritePassword, TurningOffWithoutRightsHandsOffTheEmptyText) {
    DeniedInstall in;
    put_file(in.password, "oldpassword");
    // An earlier hand-off file is replaced.
    make_dir(in.handoff.parent_path(), 0777);
    put_file(in.handoff, "stale password");
    const LocalAgentConfig config = in.config_elevating("0");

    ASSERT_EQ(in.write_without_rights(config, ""), 0);
    EXPECT_EQ(read_file(in.out / "seen"), "");
    EXPECT_EQ(read_file(in.handoff), "");

    EXPECT_EQ(elevated_set_password(in.handoff, LocalAgent(config)), 0);
    EXPECT_FALSE(fs::exists(in.password));
    EXPECT_FALSE(fs::exists(in.handoff));
}

TEST(WritePassword, ElevationResultFollowsTheExitStatus) {
    const struct {
        std::string status;  // empty: the elevation program does not exist
        bool result;
    } cases[] = {{"0", true}, {"1", true}, {"126", false}, {"127", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("exit " + c.status);
        DeniedInstall in;
        put_file(in.password, "oldpassword");
        LocalAgentConfig config = in.config_elevating(c.status.empty() ? "0" : c.status);
        if (c.status.empty()) config.elevate = {(in.tmp / "no-such-pkexec").string()};

        EXPECT_EQ(in.write_without_rights(config, "n3wpassword"), c.result ? 0 : 1);
        EXPECT_EQ(fs::exists(in.handoff), c.result);
        EXPECT_EQ(read_file(in.password), "oldpassword");
    }
}

TEST(ElevatedSetPassword, AppliesAndRemovesTheHandoffFile) {
    const struct {
        const char* name;
        std::optional<std::string> handoff;  // nullopt: no hand-off file
        bool agent_exists;
        int status;
        std::optional<std::string> password;  // nullopt: file deleted
    } cases[] = {
        {"set", "  newpassword \n", true, 0, "newpassword"},
        {"inner blanks kept", "new pass word\r\n", true, 0, "new pass word"},
        {"turn off", "", true, 0, std::nullopt},
        {"turn off, blanks only", " \n", true, 0, std::nullopt},
        {"no hand-off file", std::nullopt, true, 1, "oldpassword"},
        {"no agent folder", "newpassword", false, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        put_file(in.password, "oldpassword");
        const fs::path handoff = in.tmp / "OrvaneRemote" / "pw.tmp";
        if (c.handoff) {
            fs::create_directories(handoff.parent_path());
            write_file(handoff, *c.handoff);
        }
        if (!c.agent_exists) fs::remove_all(in.agent);

        EXPECT_EQ(elevated_set_password(handoff, LocalAgent(in.config())), c.status);
        EXPECT_FALSE(fs::exists(handoff));
        if (c.password) EXPECT_EQ(read_file(in.password), *c.password);
        else EXPECT_FALSE(fs::exists(in.password));
    }
}

}  // namespace
}  // namespace orvane::viewer
