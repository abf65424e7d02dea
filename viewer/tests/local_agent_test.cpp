// This PC's agent as the viewer sees it: finding its folder, reading its ID
// and password files, asking systemd about the service, and writing the
// password directly or through an elevated copy of the viewer.
#include "orvane/viewer/local_agent.h"

#include <fcntl.h>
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

// Runs `body` in a child process that has no rights to files of the test's
// user beyond what their mode gives everyone: root, which passes file
// permissions, becomes "nobody" there. Returns the child's exit status.
int in_child_without_rights(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// The agent takes no password of fewer than 6 characters; the viewer, which
// does not read the file, counts its bytes: a file too short for a password
// is off, and so is a missing one. Every password the agent takes shows as
// on; text the agent would refuse although it is long enough (blanks, wide
// characters, not UTF-8) shows as on too, and the viewer never writes it.
TEST(LocalAgentFiles, UnattendedNeedsAFileOfSixBytes) {
    const struct {
        std::optional<std::string> content;
        bool on;
    } cases[] = {
        {"12345", false},
        {"123456", true},
        {"  12345 \n", true},                                  // nine bytes
        {"\xc3\xa9\xc3\xa9\xc3", false},                     // five bytes
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},  // five é: ten bytes
        {"password\xff", true},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<missing>"));
        Install in;
        if (c.content) write_file(in.password, *c.content);
        EXPECT_EQ(LocalAgent(in.config()).has_unattended(), c.on);
    }
    Install in;
    fs::create_directory(in.password);
    EXPECT_FALSE(LocalAgent(in.config()).has_unattended()) << "a folder under the file's name";
}

// The password is the agent's secret: the viewer tells whether one is set
// from the file's size alone, so a file only its owner (root) may read still
// shows unattended access as on.
TEST(LocalAgentFiles, UnattendedIsSeenWithoutReadingThePassword) {
    const struct {
        std::optional<std::string> content;
        bool on;
    } cases[] = {{"12345678", true}, {"12345", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<missing>"));
        Install in;
        if (c.content) {
            write_file(in.password, *c.content);
            fs::permissions(in.password, fs::perms(::geteuid() == 0 ? 0600 : 0000));
        }
        const LocalAgentConfig config = in.config();
        EXPECT_EQ(in_child_without_rights([&] { return LocalAgent(config).has_unattended() ? 1 : 0; }), c.on ? 1 : 0);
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

// Whoever may read the file has the password: it is its owner's alone,
// also when an older file was readable by others.
TEST(WritePassword, TheFileIsReadableByItsOwnerOnly) {
    const struct {
        const char* name;
        int old_mode;  // 0: no file before
    } cases[] = {{"new file", 0}, {"file readable by all", 0644}, {"file readable by the group", 0640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        if (c.old_mode) {
            write_file(in.password, "old password");
            fs::permissions(in.password, fs::perms(c.old_mode));
        }
        EXPECT_TRUE(LocalAgent(in.config()).write_password("n3wpass"));
        EXPECT_EQ(read_file(in.password), "n3wpass");
        EXPECT_EQ(fs::status(in.password).permissions(), fs::perms(0600));
    }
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

// An installation whose agent folder the test's user may not change, with a
// stand-in for pkexec that records its arguments and its standard input,
// then ends with a given status.
struct DeniedInstall : Install {
    fs::path data = tmp / "data";
    fs::path out = tmp / "out";

    DeniedInstall() {
        make_dir(data, 0777);
        make_dir(out, 0777);
    }

    LocalAgentConfig config_elevating(const std::string& status) const {
        LocalAgentConfig c = config();
        c.elevate = {(tmp / ("elevate-" + status)).string()};
        write_script(c.elevate[0], "printf '%s\\n' \"$@\" > '" + (out / "args").string() + "'\ncat > '" +
                                       (out / "seen").string() + "'\nexit " + status + "\n");
        return c;
    }

    // Runs write_password in a child process without rights to the agent
    // folder: 0 when it returned true, 1 when false, 2 when it threw.
    int write_without_rights(const LocalAgentConfig& config, const std::string& text) const {
        if (::geteuid() != 0) {
            ::chmod(agent.c_str(), 0555);
            ::chmod(password.c_str(), 0444);
        }
        const int status = in_child_without_rights([&] {
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            try {
                return LocalAgent(config).write_password(text) ? 0 : 1;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "write_password: %s\n", e.what());
                return 2;
            }
        });
        ::chmod(agent.c_str(), 0755);
        ::chmod(password.c_str(), 0644);
        return status;
    }

    // What the elevated copy makes of the input the stand-in received.
    int elevate_with_seen(const LocalAgentConfig& config) const {
        const int fd = ::open((out / "seen").c_str(), O_RDONLY | O_CLOEXEC);
        const int status = elevated_set_password("-", LocalAgent(config), fd);
        ::close(fd);
        return status;
    }
};

TEST(WritePassword, WithoutRightsHandsThePasswordToAnElevatedCopyOnItsInput) {
    DeniedInstall in;
    put_file(in.password, "oldpassword");
    const LocalAgentConfig config = in.config_elevating("0");

    ASSERT_EQ(in.write_without_rights(config, "n3w passw0rd"), 0);
    EXPECT_EQ(read_file(in.out / "args"), config.viewer_exe.string() + "\n--set-password\n-\n");
    EXPECT_EQ(read_file(in.out / "seen"), "n3w passw0rd\n");
    EXPECT_TRUE(fs::is_empty(in.data)) << "the password is written to no file on the way";
    EXPECT_EQ(read_file(in.password), "oldpassword");

    // What the elevated copy then does with it.
    EXPECT_EQ(in.elevate_with_seen(config), 0);
    EXPECT_EQ(read_file(in.password), "n3w passw0rd");
    EXPECT_EQ(fs::status(in.password).permissions(), fs::perms(0600));
}

TEST(WritePassword, TurningOffWithoutRightsHandsOffTheEmptyText) {
    DeniedInstall in;
    put_file(in.password, "oldpassword");
    const LocalAgentConfig config = in.config_elevating("0");

    ASSERT_EQ(in.write_without_rights(config, ""), 0);
    EXPECT_EQ(read_file(in.out / "seen"), "\n");

    EXPECT_EQ(in.elevate_with_seen(config), 0);
    EXPECT_FALSE(fs::exists(in.password));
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
        EXPECT_TRUE(fs::is_empty(in.data));
        EXPECT_EQ(read_file(in.password), "oldpassword");
    }
}

TEST(WritePassword, APasswordTooLongForTheHandOffIsRefusedBeforeElevating) {
    DeniedInstall in;
    put_file(in.password, "oldpassword");
    const LocalAgentConfig config = in.config_elevating("0");
    EXPECT_EQ(in.write_without_rights(config, std::string(MAX_PASSWORD_BYTES + 1, 'x')), 2);
    EXPECT_FALSE(fs::exists(in.out / "args"));
    EXPECT_EQ(in.write_without_rights(config, std::string(MAX_PASSWORD_BYTES, 'x')), 0);
    EXPECT_EQ(read_file(in.out / "seen"), std::string(MAX_PASSWORD_BYTES, 'x') + "\n");
}

// The elevated copy runs as root: a path it is given (a link the user put
// in place of the hand-off file while the authentication dialog was open)
// must never be read into the agent's password file.
TEST(ElevatedSetPassword, NeverOpensThePathItIsGiven) {
    const struct {
        const char* name;
        bool link;
    } cases[] = {{"a link to a secret of root's", true}, {"a plain file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        put_file(in.password, "oldpassword");
        const fs::path secret = in.tmp / "shadow";
        write_file(secret, "root:$6$not-for-the-agent:19000:0:99999:7:::\n");
        fs::permissions(secret, fs::perms(0600));
        const fs::path handoff = in.tmp / "OrvaneRemote" / "pw.tmp";
        fs::create_directories(handoff.parent_path());
        if (c.link) fs::create_symlink(secret, handoff);
        else write_file(handoff, "newpassword");

        EXPECT_NE(elevated_set_password(handoff.string(), LocalAgent(in.config())), 0);
        EXPECT_EQ(read_file(in.password), "oldpassword");
        EXPECT_EQ(read_file(secret), "root:$6$not-for-the-agent:19000:0:99999:7:::\n");
    }
}

TEST(ElevatedSetPassword, AppliesThePasswordFromItsInput) {
    const std::string longest(MAX_PASSWORD_BYTES, 'p');
    const struct {
        const char* name;
        std::string input;
        bool agent_exists;
        int status;
        std::optional<std::string> password;  // nullopt: file deleted
    } cases[] = {
        {"set", "  newpassword \n", true, 0, "newpassword"},
        {"inner blanks kept", "new pass word\r\n", true, 0, "new pass word"},
        {"the longest", longest + "\n", true, 0, longest},
        {"turn off", "\n", true, 0, std::nullopt},
        {"turn off, blanks only", " \n", true, 0, std::nullopt},
        {"nothing at all", "", true, 1, "oldpassword"},
        {"cut before its line end", "newpass", true, 1, "oldpassword"},
        {"too long", longest + "p\n", true, 1, "oldpassword"},
        {"far too long", std::string(100000, 'p') + "\n", true, 1, "oldpassword"},
        {"no agent folder", "newpassword\n", false, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        put_file(in.password, "oldpassword");
        write_file(in.tmp / "input", c.input);
        if (!c.agent_exists) fs::remove_all(in.agent);

        const int fd = ::open((in.tmp / "input").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(elevated_set_password("-", LocalAgent(in.config()), fd), c.status);
        ::close(fd);
        if (c.password) {
            EXPECT_EQ(read_file(in.password), *c.password);
            if (c.status == 0) {
                EXPECT_EQ(fs::status(in.password).permissions(), fs::perms(0600));
            }
        } else {
            EXPECT_FALSE(fs::exists(in.password));
        }
    }
}

}  // namespace
}  // namespace orvane::viewer
