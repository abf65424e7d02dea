// Users' folders on Windows: %SystemDrive%\Users\{user}, the profile folder
// of the account the process runs as, and %PUBLIC%.
//
// Called from connection and clipboard/file threads; evaluated afresh on
// every call (the environment and the folders may change), no state.
#pragma once

#include "orvane/platform/folders.h"

namespace orvane::platform::win32 {

class Win32Folders : public Folders {
public:
    std::optional<std::filesystem::path> home_of_user(const std::string& user) override;
    std::filesystem::path own_profile() override;
    std::filesystem::path public_folder() override;
};

}  // namespace orvane::platform::win32
