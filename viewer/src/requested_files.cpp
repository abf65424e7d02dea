#include "orvane/viewer/requested_files.h"

#include <algorithm>

namespace orvane::viewer {

bool names_file_of(const std::string& path, const std::string& name) {
    if (name.empty() || path.size() < name.size()) return false;
    if (path.compare(path.size() - name.size(), name.size(), name) != 0) return false;
    if (path.size() == name.size()) return true;
    const char before = path[path.size() - name.size() - 1];
    return before == '/' || before == '\\';
}

void RequestedFiles::asked(const std::vector<std::string>& paths, double now) {
    if (paths.empty()) return;
    std::lock_guard lock(mutex_);
    requests_.push_back({paths, now});
}

bool RequestedFiles::take(const std::string& name, double now) {
    std::lock_guard lock(mutex_);
    forget_lapsed(now);
    for (auto request = requests_.begin(); request != requests_.end(); ++request) {
        auto& paths = request->paths;
        const auto path = std::find_if(paths.begin(), paths.end(),
                                       [&name](const std::string& p) { return names_file_of(p, name); });
        if (path == paths.end()) continue;
        paths.erase(path);
        if (paths.empty()) requests_.erase(request);
        last_arrival_ = now;
        return true;
    }
    return false;
}

void RequestedFiles::arriving(double now) {
    std::lock_guard lock(mutex_);
    forget_lapsed(now);
    last_arrival_ = now;
}

void RequestedFiles::forget_lapsed(double now) {
    std::erase_if(requests_, [&](const Request& r) { return now - std::max(r.asked_at, last_arrival_) > window_; });
}

}  // namespace orvane::viewer
