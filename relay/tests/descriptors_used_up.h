// Runs this process out of file descriptors for as long as it lives: the
// soft limit goes down to 256 and the table is filled with /dev/null, all
// but `spare` places. The relay threads of the test process share the
// table, so they meet EMFILE as a relay does when clients take everything.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace orvane::relay {

class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(std::size_t spare = 0) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
        for (; spare > 0 && !filler_.empty(); --spare) {
            close(filler_.back());
            filler_.pop_back();
        }
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
    ~DescriptorsUsedUp() {
        for (const int fd : filler_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool filled() const { return !filler_.empty(); }

private:
    rlimit saved_{};
    std::vector<int> filler_;
};

}  // namespace orvane::relay
