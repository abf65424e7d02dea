#include "orvane/xfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "orvane/human_size.h"
#include "orvane/utf8.h"
#include "sys_file.h"

namespace fs = std::filesystem;

namespace orvane {

namespace {

constexpr std::size_t DATA_HEADER = 5;  // 'D' + 4-byte id
constexpr std::size_t MAX_NAME = 180;        // code points kept by safe_name
constexpr std::size_t MAX_NAME_BYTES = 240;  // and bytes
constexpr std::size_t MAX_ITEMS = 5000;

[[noreturn]] void fail(const fs::path& path, const std::error_code& ec) {
    throw FileError(path.string(), ec.message());
}

[[noreturn]] void fail(const fs::path& path, int err) {
    fail(path, std::error_code(err, std::generic_category()));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void put_u32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_u32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

// ---- message bodies -------------------------------------------------------

json parse_body(const Bytes& payload) {
    json body = parse_json(payload.data() + 1, payload.size() - 1);
    if (!body.is_object()) throw ValueError("file message body is not an object");
    return body;
}

std::uint32_t body_id(const json& body) {
    const auto it = body.find("id");
    if (it == body.end() || !it->is_number_integer()) throw ValueError("file message without an integer id");
    // A data message carries 32 bits, so no other id can ever match one.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu)
        throw ValueError("transfer id out of range");
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::string body_name(const json& body) {
    const auto it = body.find("name");
    if (it == body.end() || !it->is_string()) throw ValueError("begin message without a name");
    return it->get<std::string>();
}

std::uint64_t body_size(const json& body) {
    const auto it = body.find("size");
    if (it == body.end()) return 0;
    if (!it->is_number()) throw ValueError("file size is not a number");
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Informational only: negative or fractional sizes are clamped.
    const double v = it->get<double>();
    return v > 0 && v < 1.8e19 ? static_cast<std::uint64_t>(v) : 0;
}

// The receiving folder, created when missing, opened without following a
// link in its place: files land in that folder or nowhere.
sys::Folder open_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail(folder, ec);
    return sys::Folder::open(folder);
}

// Picks a free name and creates its partial file in one step: the exclusive
// create (which also refuses a link in its place) fails when another
// transfer took the name first, and we pick again.
std::pair<sys::File, std::string> reserve(const sys::Folder& dir, const fs::path& folder, const std::string& name) {
    const auto taken = [&dir](const std::string& candidate) {
        return dir.has(candidate) || dir.has(candidate + ".part");
    };
    for (;;) {
        const std::string final_name = unique_name(name, taken);
        const std::string part = final_name + ".part";
        std::error_code ec;
        sys::File file = dir.create_new(part, ec);
        if (!file.is_open()) {
            if (!sys::name_taken(ec)) fail(folder / sys::path_from_utf8(part), ec);
            continue;
        }
        // Another transfer may have renamed its partial file to this name
        // between the two checks; then the name is not ours.
        if (!dir.has(final_name)) return {std::move(file), final_name};
        file.close();
        dir.remove(part);
    }
}

void write_all(const sys::File& file, const std::uint8_t* data, std::size_t size, const fs::path& path) {
    if (const std::error_code ec = sys::write_all(file, data, size)) fail(path, ec);
}

// ---- listings ---------------------------------------------------------------

json root_listing(const Shortcuts& shortcuts) {
    json items = json::array();
    std::error_code ec;
    for (const auto& [label, dir] : shortcuts)
        if (!dir.empty() && fs::is_directory(sys::path_from_utf8(dir), ec))
            items.push_back({{"n", label}, {"d", true}, {"p", dir}});
    for (const std::string& root : sys::drive_roots())
        items.push_back({{"n", root}, {"d", true}, {"p", root}});
    return {{"path", ""}, {"items", std::move(items)}};
}

json error_listing(const std::string& path, const std::error_code& ec) {
    return {{"path", path}, {"items", json::array()}, {"error", ec.message()}};
}

std::u32string sort_key(std::string_view name) {
    std::u32string key;
    for (std::size_t i = 0; i < name.size();) key += sys::to_lower(utf8_next(name, i));
    return key;
}

struct Entry {
    bool dir;
    std::u32string key;
    json item;
};

// The entry's item, or nothing when its status cannot be read.
std::optional<Entry> read_entry(const fs::path& path) {
    const std::optional<sys::EntryStatus> st = sys::entry_status(path);  // follows links
    if (!st) return std::nullopt;
    const bool dir = st->dir;
    const std::string name = path.filename().string();
    json item = {{"n", name},
                 {"d", dir},
                 {"p", path.string()},
                 {"s", dir ? std::uint64_t{0} : st->size},
                 {"m", st->mtime}};
    return Entry{dir, sort_key(name), std::move(item)};
}

}  // namespace

// ---- transfer ids -----------------------------------------------------------

namespace {
std::mutex _id_lock;
std::uint32_t next_id = 1;
}  // namespace

std::uint32_t next_transfer_id() {
    std::lock_guard lock(_id_lock);
    const std::uint32_t id = next_id;
    next_id = id >= MAX_TRANSFER_ID ? 1 : id + 1;
    return id;
}

void _set_next_transfer_id(std::uint32_t next) {
    std::lock_guard lock(_id_lock);
    next_id = next == 0 || next > MAX_TRANSFER_ID ? 1 : next;
}

// ---- sending ----------------------------------------------------------------

Bytes file_message(char subtype, const json& body) {
    const std::string text = to_json(body);
    Bytes out;
    out.reserve(1 + text.size());
    out.push_back(static_cast<std::uint8_t>(subtype));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

void send_file(Stream& sock, const fs::path& path, const SendProgress& progress) {
    const std::uint32_t id = next_transfer_id();
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) fail(path, ec);
    send_msg(sock, MSG_FILE,
             file_message(FILE_BEGIN, {{"id", id}, {"name", path.filename().string()}, {"size", size}}));

    File in(sys::open_for_reading(path));
    if (!in) fail(path, errno);
    // One buffer for the whole file: header in front, bytes read behind it.
    Bytes chunk(DATA_HEADER + CHUNK);
    chunk[0] = static_cast<std::uint8_t>(FILE_DATA);
    put_u32(chunk.data() + 1, id);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = std::fread(chunk.data() + DATA_HEADER, 1, CHUNK, in.get());
        if (n == 0) {
            if (std::ferror(in.get())) fail(path, errno);
            break;
        }
        send_msg(sock, MSG_FILE, chunk.data(), DATA_HEADER + n);
        total += n;
        if (progress) progress(total, size);
    }
    send_msg(sock, MSG_FILE, file_message(FILE_END, {{"id", id}}));
}

// ---- receiving --------------------------------------------------------------

struct FileReceiver::OpenFile {
    sys::Folder dir;
    sys::File file;
    fs::path folder;
    std::string final_name, sent_name;
    std::uint64_t size = 0;
    std::uint64_t received = 0;

    std::string part_name() const { return final_name + ".part"; }
    fs::path part_path() const { return folder / sys::path_from_utf8(part_name()); }
    // Closes and deletes the partial file.
    void discard() {
        file.close();
        dir.remove(part_name());
    }
};

FileReceiver::FileReceiver(FolderProvider folder, OnDone on_done, OnProgress on_progress, OnFailed on_failed)
    : folder_(std::move(folder)),
      on_done_(std::move(on_done)),
      on_progress_(std::move(on_progress)),
      on_failed_(std::move(on_failed)) {}

// Closes the partial files but keeps them: a receiver that is never aborted
// leaves cut downloads on disk under their ".part" names.
FileReceiver::~FileReceiver() = default;

std::optional<std::pair<std::string, json>> FileReceiver::handle(const Bytes& payload) {
    if (payload.empty()) return std::nullopt;
    const char letter = static_cast<char>(payload[0]);
    switch (letter) {
    case FILE_BEGIN: begin(parse_body(payload)); break;
    case FILE_DATA: data(payload); break;
    case FILE_END: end(parse_body(payload)); break;
    case FILE_LISTING:
    case FILE_NOTICE: return std::pair{std::string(1, letter), parse_body(payload)};
    default: break;
    }
    return std::nullopt;
}

void FileReceiver::begin(const json& body) {
    const std::uint32_t id = body_id(body);
    const std::string name = body_name(body);
    const std::uint64_t size = body_size(body);

    if (open_.count(id)) drop(id, "a new file was begun under its id");
    const auto refuse = [this, &name](const std::string& reason) {
        if (on_failed_) on_failed_(printable_name(name), reason);
    };
    // Asked first: a file nobody wanted is refused as such, whatever else
    // is wrong with it.
    if (admit_)
        if (const std::optional<std::string> refusal = admit_(name)) return refuse(*refusal);
    if (size > max_size_) return refuse(over_limit());
    if (open_.size() >= MAX_OPEN_TRANSFERS) return refuse("too many files at once");
    auto rec = std::make_unique<OpenFile>();
    try {
        rec->folder = folder_();
        rec->dir = open_folder(rec->folder);
        auto [file, final_name] = reserve(rec->dir, rec->folder, safe_name(name));
        rec->file = std::move(file);
        rec->final_name = std::move(final_name);
    } catch (const FileError& e) {
        return refuse(e.what());
    }
    rec->sent_name = printable_name(name);
    rec->size = size;
    open_.emplace(id, std::move(rec));
}

void FileReceiver::data(const Bytes& payload) {
    if (payload.size() < DATA_HEADER) throw ValueError("data message too short");
    const std::uint32_t id = get_u32(payload.data() + 1);
    const auto it = open_.find(id);
    if (it == open_.end()) return;  // never begun, failed, or aborted
    OpenFile& rec = *it->second;
    const std::size_t n = payload.size() - DATA_HEADER;
    // The announced size is not binding: the bytes themselves are counted.
    if (n > max_size_ - rec.received) {
        drop(id, over_limit());
        return;
    }
    try {
        write_all(rec.file, payload.data() + DATA_HEADER, n, rec.part_path());
    } catch (const FileError& e) {
        drop(id, e.what());
        return;
    }
    rec.received += n;
    if (on_progress_) on_progress_(rec.final_name, rec.received, rec.size);
}

void FileReceiver::end(const json& body) {
    const std::uint32_t id = body_id(body);
    const auto it = open_.find(id);
    if (it == open_.end()) return;
    OpenFile& rec = *it->second;
    std::error_code error = rec.file.close();
    // Replaces a file that appeared under the final name meanwhile.
    if (!error) error = rec.dir.rename(rec.part_name(), rec.final_name);
    if (error) {
        const char separator = static_cast<char>(fs::path::preferred_separator);
        drop(id, rec.folder.string() + separator + rec.final_name + ": " + error.message());
        return;
    }
    const fs::path final_path = rec.folder / sys::path_from_utf8(rec.final_name);
    open_.erase(it);
    if (on_done_) on_done_(final_path);
}

std::string FileReceiver::over_limit() const { return "over the " + human(max_size_) + " limit for one file"; }

void FileReceiver::drop(std::uint32_t id, const std::string& reason) {
    const auto it = open_.find(id);
    if (it == open_.end()) return;
    it->second->discard();
    const std::string name = it->second->sent_name;
    open_.erase(it);
    if (on_failed_) on_failed_(name, reason);
}

void FileReceiver::abort() {
    for (auto& [id, rec] : open_) rec->discard();  // best effort per record
    open_.clear();
}

void FileReceiver::fail_all(const std::string& reason) {
    while (!open_.empty()) drop(open_.begin()->first, reason);
}

// ---- names ------------------------------------------------------------------

std::string safe_name(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '\\', '/');
    if (const auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (s.size() >= 2 && is_letter(s[0]) && s[1] == ':') s.erase(0, 2);

    // White space at the ends goes before control characters become "_"
    // (a name sent with its line end keeps no trace of it), and again after
    // the bidirectional controls have gone from between it and the rest.
    // NUL is among the controls: the system would cut the name there.
    s = utf8_trim(printable_name(utf8_trim(s)));
    if (s.empty()) return "file";

    for (char& c : s)
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';

    // Within both limits: code points, and bytes (the file system's 255,
    // with room for " (n)" and ".part").
    s = utf8_prefix(s, MAX_NAME);
    if (s.size() > MAX_NAME_BYTES) {
        std::size_t cut = MAX_NAME_BYTES;
        while (cut > 0 && is_utf8_continuation(static_cast<unsigned char>(s[cut]))) --cut;
        s.resize(cut);
    }
    return s;
}

std::string unique_name(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    // Leading dots (".profile") do not start an extension.
    const auto dot = name.rfind('.');
    const auto first = name.find_first_not_of('.');
    const bool has_ext = dot != std::string::npos && first != std::string::npos && first < dot;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    if (!taken(name)) return name;
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken(candidate)) return candidate;
    }
}

fs::path unique_path(const fs::path& folder, const std::string& name) {
    // Links are not followed: a dangling link still takes its name.
    return folder / sys::path_from_utf8(unique_name(name, [&](const std::string& candidate) {
               std::error_code ec;
               return fs::exists(fs::symlink_status(folder / sys::path_from_utf8(candidate), ec)) ||
                      fs::exists(fs::symlink_status(folder / sys::path_from_utf8(candidate + ".part"), ec));
           }));
}

// ---- listings ---------------------------------------------------------------

json list_dir(const std::string& path, const Shortcuts& shortcuts) {
    if (path.empty()) return root_listing(shortcuts);

    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(sys::path_from_utf8(path), ec), end; !ec && it != end; it.increment(ec))
        if (auto entry = read_entry(it->path())) entries.push_back(std::move(*entry));
    if (ec) return error_listing(path, ec);

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.dir != b.dir) return a.dir;
        return a.key < b.key;
    });
    if (entries.size() > MAX_ITEMS) entries.resize(MAX_ITEMS);

    json items = json::array();
    for (Entry& e : entries) items.push_back(std::move(e.item));
    return {{"path", path}, {"items", std::move(items)}};
}

}  // namespace orvane
