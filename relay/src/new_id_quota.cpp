#include "orvane/relay/new_id_quota.h"

namespace orvane::relay {

NewIdQuota::Verdict NewIdQuota::take(const std::string& source, Clock::time_point now) {
    if (!started_ || now - window_start_ >= WINDOW) {
        started_ = true;
        window_start_ = now;
        taken_ = 0;
        by_source_.clear();
    }
    if (taken_ >= in_all_) return Verdict::all_full;
    // A refusal adds no entry: refused sources do not grow the table.
    const auto it = by_source_.find(source);
    if ((it == by_source_.end() ? 0 : it->second) >= per_source_) return Verdict::source_full;
    ++by_source_[source];
    ++taken_;
    return Verdict::granted;
}

}  // namespace orvane::relay
