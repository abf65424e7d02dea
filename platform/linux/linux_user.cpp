#include "linux_user.h"

#include <grp.h>
#include <pwd.h>

namespace orvane::platform::linux_common {

namespace {

std::optional<LinuxUser> user_of(const passwd* found) {
    if (!found) return std::nullopt;
    LinuxUser user{found->pw_name, found->pw_uid, found->pw_gid, {}, found->pw_dir ? found->pw_dir : ""};
    int count = 64;
    user.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, user.groups.data(), &count) < 0) {
        user.groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, user.groups.data(), &count) < 0) count = 0;
    }
    user.groups.resize(static_cast<std::size_t>(count));
    return user;
}

}  // namespace

std::optional<LinuxUser> user_named(const std::string& name) {
    if (name.empty()) return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found) != 0) return std::nullopt;
    return user_of(found);
}

std::optional<LinuxUser> user_with_uid(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0) return std::nullopt;
    return user_of(found);
}

}  // namespace orvane::platform::linux_common
