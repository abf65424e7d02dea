#include "orvane/relay/id_bindings.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "orvane/errors.h"
#include "orvane/relay/request.h"

namespace orvane::relay {

namespace {

constexpr const char* RELEASED = "-";

void append_line(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw FileError("cannot write " + file.string());
    const std::string text = line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) throw FileError("cannot write " + file.string());
}

}  // namespace

IdBindings::IdBindings(std::optional<std::filesystem::path> file) : file_(std::move(file)) { reload_if_changed(); }

void IdBindings::reload_if_changed() {
    if (!file_) return;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(*file_, ec);
    const auto size = ec ? 0 : std::filesystem::file_size(*file_, ec);
    if (ec || (time == read_time_ && size == read_size_)) return;
    std::ifstream in(*file_);
    std::map<std::string, std::string> bound;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, fingerprint;
        if (!(fields >> id >> fingerprint) || !valid_device_id(id)) continue;  // a torn or foreign line
        if (fingerprint == RELEASED) {
            bound.erase(id);
        } else {
            bound[id] = fingerprint;
        }
    }
    bound_ = std::move(bound);
    read_time_ = time;
    read_size_ = size;
}

std::optional<std::string> IdBindings::bound(const std::string& id) {
    reload_if_changed();
    const auto it = bound_.find(id);
    return it == bound_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void IdBindings::bind(const std::string& id, const std::string& fingerprint) {
    if (file_) append_line(*file_, id + " " + fingerprint);
    bound_[id] = fingerprint;
}

void IdBindings::release(const std::filesystem::path& file, const std::string& id) {
    append_line(file, id + " " + RELEASED);
}

}  // namespace orvane::relay
