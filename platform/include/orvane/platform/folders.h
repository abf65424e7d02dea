// Where users' files live: a signed-in user's home, the process's own
// profile and the shared public folder. The agent's inbox and the file
// browser's shortcuts are derived from these by portable code.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

// While it lives, the file operations of the thread that made it are the
// session user's: checked against that user's rights, new files theirs.
class FileIdentity {
public:
    virtual ~FileIdentity() = default;
};

class Folders {
public:
    virtual ~Folders() = default;
    // The home folder of `user` when it exists, else nullopt.
    // Windows: %SystemDrive%\Users\{user} ("C:" when SystemDrive is unset).
    // Linux: the user's home from the password database (getpwnam_r).
    virtual std::optional<std::filesystem::path> home_of_user(const std::string& user) = 0;
    // The profile folder of the account this process runs as.
    // Windows: the user-profile folder. Linux: $HOME, else the password
    // database entry of the effective uid.
    virtual std::filesystem::path own_profile() = 0;
    // The folder shared by all users.
    // Windows: %PUBLIC%, else C:\Users\Public. Linux: $PUBLIC, else /var/tmp.
    virtual std::filesystem::path public_folder() = 0;
    // Makes the calling thread's file operations those of `user` (the
    // desktop's user; "" when unknown) until the result goes; nullptr when
    // nothing changes. Linux, as root: setfsuid/setfsgid and the user's
    // groups on this thread alone; root and other processes stay as they
    // are. Windows, as LocalSystem: the thread impersonates the user signed
    // in to this process's session (WTSQueryUserToken); other processes
    // stay as they are. Throws FileError when the user cannot be told or
    // the switch fails, so that nothing is done with the wrong rights.
    virtual std::unique_ptr<FileIdentity> act_as(const std::string& user) {
        (void)user;
        return nullptr;
    }
};

}  // namespace orvane::platform
