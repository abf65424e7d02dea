#include "linux_file_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "orvane/errors.h"

namespace orvane::platform::x11 {

namespace {

constexpr uid_t NOBODY = 65534;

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

std::unique_ptr<FileIdentity> act_as_user(const std::string& user) {
    if (::geteuid() != 0) return nullptr;  // the process's own rights are all it has
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (!user.empty()) ::getpwnam_r(user.c_str(), &entry, buf.data(), buf.size(), &found);
    if (!found) ::getpwnam_r("nobody", &entry, buf.data(), buf.size(), &found);
    const uid_t uid = found ? found->pw_uid : NOBODY;
    const gid_t gid = found ? found->pw_gid : NOBODY;
    if (uid == 0) return nullptr;

    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (found && ::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(found->pw_name, gid, groups.data(), &count);
    }
    groups.resize(found ? static_cast<std::size_t>(count) : 0);
    return std::make_unique<LinuxFileIdentity>(uid, gid, groups);
}

}  // namespace orvane::platform::x11
