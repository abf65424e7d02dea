// A local account as the password and group databases know it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::linux_common {

struct LinuxUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one among them
    std::string home;
};

// The account of that name or number; nothing when there is none.
std::optional<LinuxUser> user_named(const std::string& name);
std::optional<LinuxUser> user_with_uid(uid_t uid);

}  // namespace orvane::platform::linux_common
