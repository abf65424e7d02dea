// A Unix socket that takes connections into its queue and never answers
// them: a stand-in for an X server's socket (a hung one, or one whose
// peer credentials name a chosen user).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

namespace orvane::test {

class ListeningSocket {
public:
    // Binds `path` (the file is root's when the test runs as root) and
    // listens with effective user `listener`, which is what a client's
    // SO_PEERCRED reports, as for a server that runs as that user.
    explicit ListeningSocket(const std::filesystem::path& path, uid_t listener = ::geteuid());
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace orvane::test
