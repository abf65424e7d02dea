// Device IDs bound to the certificate that first proved it holds them.
//
// Kept in a file of lines "ID FINGERPRINT" (a binding) and "ID -" (a
// release), the last line for an ID winning. Lines are only ever appended,
// each with one write, so the running relay and `orvane-relay --release-id`
// can both write it; the relay reads it again whenever it has changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane::relay {

class IdBindings {
public:
    // Without a file the bindings last as long as the process.
    explicit IdBindings(std::optional<std::filesystem::path> file = std::nullopt);

    // The fingerprint `id` is bound to, if any.
    std::optional<std::string> bound(const std::string& id);
    // Binds `id` (not bound yet) to `fingerprint`. Throws FileError when the
    // file cannot be written: an ID that is not recorded is not bound.
    void bind(const std::string& id, const std::string& fingerprint);

    // Frees `id` for the next certificate that proves it; throws FileError.
    static void release(const std::filesystem::path& file, const std::string& id);

private:
    void reload_if_changed();

    std::optional<std::filesystem::path> file_;
    std::map<std::string, std::string> bound_;
    std::filesystem::file_time_type read_time_{};
    std::uintmax_t read_size_ = 0;
};

}  // namespace orvane::relay
