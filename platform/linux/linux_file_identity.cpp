#include "linux_file_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "linux_user.h"
#include "orvane/errors.h"

namespace orvane::platform::linux_common {

namespace {

// setfsuid/setfsgid report the previous value; asking with -1 changes
// nothing and tells the current one.
long current_fsuid() { return ::syscall(SYS_setfsuid, -1); }
long current_fsgid() { return ::syscall(SYS_setfsgid, -1); }

std::vector<gid_t> thread_groups() {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0L, ::syscall(SYS_getgroups, 0, nullptr))));
    const long n = ::syscall(SYS_getgroups, groups.size(), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(0L, n)));
    return groups;
}

}  // namespace

LinuxFileIdentity::LinuxFileIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
    : saved_uid_(static_cast<uid_t>(current_fsuid())),
      saved_gid_(static_cast<gid_t>(current_fsgid())),
      saved_groups_(thread_groups()) {
    // Groups and group first: changing the fsuid away from root drops the
    // rights to change the others.
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0)
        throw FileError("cannot take the groups of user " + std::to_string(uid));
    ::syscall(SYS_setfsgid, gid);
    ::syscall(SYS_setfsuid, uid);
    if (current_fsuid() != static_cast<long>(uid) || current_fsgid() != static_cast<long>(gid)) {
        restore();
        throw FileError("cannot act as user " + std::to_string(uid));
    }
}

LinuxFileIdentity::~LinuxFileIdentity() { restore(); }

void LinuxFileIdentity::restore() {
    ::syscall(SYS_setfsuid, saved_uid_);
    ::syscall(SYS_setfsgid, saved_gid_);
    ::syscall(SYS_setgroups, saved_groups_.size(), saved_groups_.data());
}

std::unique_ptr<FileIdentity> act_as_user(const std::string& user, const std::string& why_unknown) {
    if (::geteuid() != 0) return nullptr;  // the process's own rights are all it has
    // Never root's rights in place of a user's: without a user, no files.
    if (user.empty())
        throw FileError("the desktop's user cannot be told" + (why_unknown.empty() ? "" : " (" + why_unknown + ")") +
                        ", so files are not read or written for viewers");
    const std::optional<LinuxUser> found = user_named(user);
    if (!found) throw FileError("the desktop's user " + user + " is unknown here, so files are not read or written");
    if (found->uid == 0) return nullptr;
    return std::make_unique<LinuxFileIdentity>(found->uid, found->gid, found->groups);
}

}  // namespace orvane::platform::linux_common
