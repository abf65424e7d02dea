#include "orvane/relay/id_bindings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "locked_file.h"
#include "orvane/relay/request.h"

namespace orvane::relay {

namespace {

constexpr const char* RELEASED = "-";
// How stale the file's record of a use may get: far below any sensible
// drop-after time, and at most one line a day per agent.
constexpr std::int64_t RECORD_USE_EVERY = 24 * 3600;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Reads [from, to) of the open file; false when that fails.
bool read_range(int fd, std::uintmax_t from, std::uintmax_t to, std::string& out) {
    out.resize(to - from);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(from + done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

IdBindings::IdBindings(std::optional<std::filesystem::path> file, Now now) : file_(std::move(file)), now_(std::move(now)) {
    catch_up();
}

std::int64_t IdBindings::now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

std::size_t IdBindings::apply(std::string_view text, Map& into) const {
    std::size_t lines = 0;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, fingerprint, used;
        if (!(fields >> id >> fingerprint) || !valid_device_id(id)) continue;  // a foreign line
        ++lines;
        if (fingerprint == RELEASED) {
            into.erase(id);
            continue;
        }
        std::int64_t last_use = 0;
        // A line without a time (written by an older relay) counts as used
        // now: a binding is never dropped sooner than it would have been.
        if (!(fields >> used) || std::from_chars(used.data(), used.data() + used.size(), last_use).ec != std::errc())
            last_use = now_seconds();
        Binding& b = into[id];
        b.last_use = b.fingerprint == fingerprint ? std::max(b.last_use, last_use) : last_use;
        b.fingerprint = fingerprint;
    }
    return lines;
}

void IdBindings::catch_up() {
    if (!file_) return;
    struct stat st{};
    if (::stat(file_->c_str(), &st) != 0) return;  // none yet, or not reachable: what we know stays
    const bool same = st.st_dev == device_ && st.st_ino == inode_;
    if (same && static_cast<std::uintmax_t>(st.st_size) == read_to_ && same_time(st.st_mtim, modified_)) return;

    // Failing to read (out of descriptors, say) leaves what we know as it
    // is: an empty answer would let anyone take every ID.
    const Descriptor fd(::open(file_->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    const bool appended = st.st_dev == device_ && st.st_ino == inode_ &&
                          (size > read_to_ || (size == read_to_ && same_time(st.st_mtim, modified_)));
    const std::uintmax_t from = appended ? read_to_ : 0;
    std::string text;
    if (!read_range(fd.get(), from, size, text)) return;
    bytes_read_ += text.size();
    // A line still being written is read once it is whole.
    text.resize(text.rfind('\n') + 1);

    if (appended) {
        lines_ += apply(text, bound_);
    } else {
        Map fresh;
        lines_ = apply(text, fresh);
        // Uses seen here but not yet written stay.
        for (auto& [id, b] : fresh)
            if (const auto old = bound_.find(id); old != bound_.end() && old->second.fingerprint == b.fingerprint)
                b.last_use = std::max(b.last_use, old->second.last_use);
        bound_ = std::move(fresh);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    read_to_ = from + text.size();
    modified_ = st.st_mtim;
}

std::optional<std::string> IdBindings::bound(const std::string& id) {
    catch_up();
    const auto it = bound_.find(id);
    return it == bound_.end() ? std::nullopt : std::optional<std::string>(it->second.fingerprint);
}

void IdBindings::append(const std::string& id, const Binding& b) {
    if (file_) append_locked(*file_, id + " " + b.fingerprint + " " + std::to_string(b.last_use));
}

void IdBindings::bind(const std::string& id, const std::string& fingerprint) {
    const Binding b{fingerprint, now_seconds()};
    append(id, b);
    bound_[id] = b;
}

void IdBindings::used(const std::string& id) {
    const auto it = bound_.find(id);
    if (it == bound_.end()) return;
    const std::int64_t now = now_seconds();
    if (now - it->second.last_use < RECORD_USE_EVERY) return;
    const Binding b{it->second.fingerprint, now};
    append(id, b);
    it->second = b;
}

std::size_t IdBindings::tidy(std::chrono::seconds unused_for) {
    // Writers wait while the file is read to its end and replaced.
    const Descriptor lock = file_ ? lock_file(*file_) : Descriptor();
    catch_up();
    std::size_t dropped = 0;
    if (unused_for.count() > 0) {
        const std::int64_t oldest = now_seconds() - unused_for.count();
        dropped = std::erase_if(bound_, [oldest](const auto& entry) { return entry.second.last_use < oldest; });
    }
    if (!file_ || lines_ == bound_.size()) return dropped;
    std::string text;
    for (const auto& [id, b] : bound_) text += id + " " + b.fingerprint + " " + std::to_string(b.last_use) + "\n";
    const struct stat written = replace_locked(*file_, text);
    device_ = written.st_dev;
    inode_ = written.st_ino;
    read_to_ = text.size();
    modified_ = written.st_mtim;
    lines_ = bound_.size();
    return dropped;
}

void IdBindings::release(const std::filesystem::path& file, const std::string& id) {
    append_locked(file, id + " " + RELEASED);
}

}  // namespace orvane::relay
