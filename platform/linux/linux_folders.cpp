#include "linux_folders.h"

#include "linux_file_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvane::platform::linux_common {

namespace {

std::optional<std::filesystem::path> passwd_home(const char* name, uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    const int rc = name ? ::getpwnam_r(name, &entry, buf.data(), buf.size(), &found)
                        : ::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found);
    if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> LinuxFolders::home_of_user(const std::string& user) {
    if (user.empty()) return std::nullopt;
    auto home = passwd_home(user.c_str(), 0);
    std::error_code ec;
    if (home && std::filesystem::is_directory(*home, ec)) return home;
    return std::nullopt;
}

std::filesystem::path LinuxFolders::own_profile() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return passwd_home(nullptr, ::geteuid()).value_or("/");
}

std::filesystem::path LinuxFolders::public_folder() {
    if (const char* pub = std::getenv("PUBLIC"); pub && *pub) return pub;
    return "/var/tmp";
}

std::unique_ptr<FileIdentity> LinuxFolders::act_as(const std::string& user) {
    return act_as_user(user, user.empty() && why_user_unknown_ ? why_user_unknown_() : "");
}

}  // namespace orvane::platform::linux_common
