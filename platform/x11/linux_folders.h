// Users' folders from the password database and the environment.
#pragma once

#include "orvane/platform/folders.h"

namespace orvane::platform::x11 {

class LinuxFolders : public Folders {
public:
    std::optional<std::filesystem::path> home_of_user(const std::string& user) override;
    std::filesystem::path own_profile() override;
    std::filesystem::path public_folder() override;
    std::unique_ptr<FileIdentity> act_as(const std::string& user) override;
};

}  // namespace orvane::platform::x11
