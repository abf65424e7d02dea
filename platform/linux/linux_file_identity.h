// A thread's file-system identity on Linux: fsuid, fsgid and supplementary
// groups, changed with the raw system calls, which act on the calling
// thread alone (the C library's wrappers would change every thread).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "orvane/platform/folders.h"

namespace orvane::platform::linux_common {

class LinuxFileIdentity : public FileIdentity {
public:
    // Throws FileError when the thread's identity cannot be changed.
    LinuxFileIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
    ~LinuxFileIdentity() override;

private:
    void restore();

    uid_t saved_uid_;
    gid_t saved_gid_;
    std::vector<gid_t> saved_groups_;
};

// What Folders::act_as does on Linux; `why_unknown` says, for the
// refusal, why `user` is "" ("" for no reason given).
std::unique_ptr<FileIdentity> act_as_user(const std::string& user, const std::string& why_unknown = "");

}  // namespace orvane::platform::linux_common
