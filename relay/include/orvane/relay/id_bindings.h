// Device IDs bound to the certificate that first proved it holds them.
//
// Kept in a file of lines "ID FINGERPRINT LAST-USE" (a binding, LAST-USE in
// Unix seconds; older files have lines without it) and "ID -" (a release),
// the last line for an ID winning. The bindings live in memory; writers
// (this relay, other instances sharing the file, `orvane-relay
// --release-id`) append whole lines under a lock, and before each look-up
// the relay reads only what was appended since it last looked, one stat()
// when nothing was. The whole file is read again only when it was replaced
// or rewritten in place. tidy() drops bindings unused for too long and
// rewrites the file with one line per binding, atomically.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::relay {

class IdBindings {
public:
    using Clock = std::chrono::system_clock;
    using Now = std::function<Clock::time_point()>;

    // Without a file the bindings last as long as the process. `now` is
    // the wall clock (tests drive their own).
    explicit IdBindings(std::optional<std::filesystem::path> file = std::nullopt, Now now = Clock::now);

    // The fingerprint `id` is bound to, if any.
    std::optional<std::string> bound(const std::string& id);
    // Binds `id` (not bound yet) to `fingerprint`. Throws FileError when the
    // file cannot be written: an ID that is not recorded is not bound.
    void bind(const std::string& id, const std::string& fingerprint);
    // A registration of bound `id` proved its certificate again. The use is
    // written to the file at most once a day per ID (other instances sharing
    // the file see it, and it survives a restart); throws FileError then.
    void used(const std::string& id);

    // Drops the bindings not used for `unused_for` (0: none) and, when the
    // file holds more lines than bindings, rewrites it with one line each.
    // Returns how many were dropped. Throws FileError.
    std::size_t tidy(std::chrono::seconds unused_for);

    std::size_t size() const { return bound_.size(); }
    // Bytes read from the file so far (each appended line is read once).
    std::uintmax_t bytes_read() const { return bytes_read_; }

    // Frees `id` for the next certificate that proves it; throws FileError.
    static void release(const std::filesystem::path& file, const std::string& id);

private:
    struct Binding {
        std::string fingerprint;
        std::int64_t last_use;  // Unix seconds
    };
    using Map = std::map<std::string, Binding>;

    void catch_up();
    // Applies the complete lines of `text` to `into`; returns how many.
    std::size_t apply(std::string_view text, Map& into) const;
    void append(const std::string& id, const Binding& b);
    std::int64_t now_seconds() const;

    std::optional<std::filesystem::path> file_;
    Now now_;
    Map bound_;
    // The file as last read: which file, how far, as modified when.
    std::uintmax_t device_ = 0, inode_ = 0;
    std::uintmax_t read_to_ = 0;
    timespec modified_{};
    std::size_t lines_ = 0;  // binding and release lines in it
    std::uintmax_t bytes_read_ = 0;
};

}  // namespace orvane::relay
