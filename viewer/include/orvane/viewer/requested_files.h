// The files a session asked the agent for with "get": the only ones the
// viewer takes from it.
//
// For one "get" the agent sends each path that is a regular file, one after
// another, under the path's last component as its name; folders and
// missing paths send nothing. So a request lets in one file per path it
// names, under that path's name, and nothing else.
//
// A request waits REQUEST_WINDOW seconds for its files. Every begin, piece
// and end of a file that was let in starts that time again for all open
// requests, so the later files of a request, which come behind the earlier
// ones however long they take, still find it open; a request the agent
// leaves unanswered lapses.
//
// THREADING: the GUI thread records requests (through SessionCore::send),
// the receive thread takes files; one lock guards the list.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::viewer {

inline constexpr double REQUEST_WINDOW = 120;  // seconds

class RequestedFiles {
public:
    explicit RequestedFiles(double window = REQUEST_WINDOW) : window_(window) {}

    // A "get" of `paths` was sent at `now`.
    void asked(const std::vector<std::string>& paths, double now);
    // Takes the place of a file named `name` (exactly as the agent sent it)
    // in the oldest open request that has one; false when none has.
    bool take(const std::string& name, double now);
    // A file that was let in is arriving: open requests wait afresh.
    void arriving(double now);

private:
    struct Request {
        std::vector<std::string> paths;  // those whose files have not come
        double asked_at;
    };
    // Forgets the requests whose time has run out by `now`.
    void forget_lapsed(double now);

    double window_;
    std::mutex mutex_;
    std::deque<Request> requests_;
    double last_arrival_ = 0;
};

// Whether `path` ends in `name` right after a "/" or "\" (or is `name`):
// the agent's last component of `path`, whichever separators its system
// uses, since a Linux name may hold a "\".
bool names_file_of(const std::string& path, const std::string& name);

}  // namespace orvane::viewer
