// Users' folders on Windows: %SystemDrive%\Users\{user}, the profile folder
// of the account the process runs as, and %PUBLIC%.
//
// Called from connection and clipboard/file threads; evaluated afresh on
// every call (the environment and the folders may change), no state. A
// service's file threads impersonate the user signed in to the process's
// session while they work (act_as).
#pragma once

#include "orvane/platform/folders.h"

namespace orvane::platform::win32 {

class Win32Folders : public Folders {
public:
    std::optional<std::filesystem::path> home_of_user(const std::string& user) override;
    std::filesystem::path own_profile() override;
    std::filesystem::path public_folder() override;
    // As LocalSystem: the calling thread impersonates the user signed in to
    // this process's session (WTSQueryUserToken) until the result goes;
    // `user` is not needed. A process without the privilege for that runs
    // as a user already: nullptr. Nobody signed in: FileError.
    std::unique_ptr<FileIdentity> act_as(const std::string& user) override;
};

}  // namespace orvane::platform::win32
