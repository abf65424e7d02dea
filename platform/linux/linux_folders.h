// Users' folders from the password database and the environment.
#pragma once

#include <functional>
#include <string>

#include "orvane/platform/folders.h"

namespace orvane::platform::linux_common {

class LinuxFolders : public Folders {
public:
    // `why_user_unknown` tells act_as why the desktop's user is unknown,
    // for its refusal; without it the refusal gives no reason.
    explicit LinuxFolders(std::function<std::string()> why_user_unknown = {})
        : why_user_unknown_(std::move(why_user_unknown)) {}
    std::optional<std::filesystem::path> home_of_user(const std::string& user) override;
    std::filesystem::path own_profile() override;
    std::filesystem::path public_folder() override;
    std::unique_ptr<FileIdentity> act_as(const std::string& user) override;

private:
    std::function<std::string()> why_user_unknown_;
};

}  // namespace orvane::platform::linux_common
