// Clipboard and file transfer inside a session: the MSG_FILE payload forms,
// a file sender and receiver, and directory listings.
//
// MSG_FILE payload = one subtype letter + body:
//   'B' begin   {"id", "name", "size"}        'D' data  id(u32 BE) + 1..CHUNK bytes
//   'E' end     {"id"}                         'L' listing object    'N' notice {"msg"}
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/json_text.h"

namespace orvane {

inline constexpr std::size_t CHUNK = 131072;
inline constexpr std::size_t MAX_CLIP = 1048576;  // in code points
inline constexpr std::uint32_t MAX_TRANSFER_ID = 2147483647;

inline constexpr char FILE_BEGIN = 'B';
inline constexpr char FILE_DATA = 'D';
inline constexpr char FILE_END = 'E';
inline constexpr char FILE_LISTING = 'L';
inline constexpr char FILE_NOTICE = 'N';

// The next id of the process-wide transfer counter: 1, 2, ... 2147483647,
// then 1 again.
std::uint32_t next_transfer_id();

// Sets the counter so that the next id is `next` (tests of the wrap-around).
void _set_next_transfer_id(std::uint32_t next);

using SendProgress = std::function<void(std::uint64_t sent, std::uint64_t size)>;

// Sends one file as begin, data and end messages. `sock` must be safe for
// several senders (a LockedConn). Errors propagate.
void send_file(Stream& sock, const std::filesystem::path& path, const SendProgress& progress = {});

// Builds an 'N' notice payload / an 'L' listing payload.
Bytes file_message(char subtype, const json& body);

// At most this many files are received at once per receiver.
inline constexpr std::size_t MAX_OPEN_TRANSFERS = 32;

// Receives files into the folder `folder` gives. Each partial file is
// created once (exclusively, never through a link) inside the folder opened
// without following links, written through that one descriptor, and renamed
// within the same folder when complete.
class FileReceiver {
public:
    using FolderProvider = std::function<std::filesystem::path()>;
    using OnDone = std::function<void(const std::filesystem::path& final_path)>;
    using OnProgress =
        std::function<void(const std::string& name, std::uint64_t received, std::uint64_t size)>;
    // A transfer that could not be completed: the name as sent (in its
    // printable_name form: it is shown and logged) and why.
    using OnFailed = std::function<void(const std::string& name, const std::string& reason)>;
    // Asked at each begin, with the name exactly as sent, before anything
    // touches the disk: nothing lets the file in, a reason refuses it.
    using Admit = std::function<std::optional<std::string>(const std::string& name)>;

    explicit FileReceiver(FolderProvider folder, OnDone on_done = {}, OnProgress on_progress = {},
                          OnFailed on_failed = {});
    ~FileReceiver();
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    // Takes one MSG_FILE payload. Returns (letter, object) for 'L' and 'N'
    // and nothing otherwise. Malformed begin/end bodies and short data
    // messages throw; a file the system refuses (a name too long, a full
    // disk, a folder that is a link) fails only that transfer: its partial
    // file is removed and `on_failed` told. A begin under the id of a
    // transfer still open ends that transfer the same way; beyond
    // MAX_OPEN_TRANSFERS a begin fails at once, and so does one that the
    // admit hook refuses.
    std::optional<std::pair<std::string, json>> handle(const Bytes& payload);

    // Closes and deletes every partial file and forgets all transfers.
    void abort();
    // The same, telling `on_failed` of each transfer with `reason` (its
    // sender is gone: a dropped connection).
    void fail_all(const std::string& reason);

    // Refuses any file larger than `bytes`: one announced above it fails at
    // its begin, one whose data pass it fails there and its partial file is
    // removed. Without a call there is no limit.
    void set_max_size(std::uint64_t bytes) { max_size_ = bytes; }

    // Lets in only the files `admit` takes: a refused begin fails at once
    // (`on_failed` is told the reason), no folder or file is made for it and
    // its data and end are dropped. Without a call every file is let in.
    void set_admit(Admit admit) { admit_ = std::move(admit); }

    std::size_t open_transfers() const { return open_.size(); }

private:
    struct OpenFile;

    void begin(const json& body);
    void data(const Bytes& payload);
    void end(const json& body);
    // Removes the partial file and forgets the transfer.
    void drop(std::uint32_t id, const std::string& reason);
    // Why a file above max_size_ is refused.
    std::string over_limit() const;

    FolderProvider folder_;
    OnDone on_done_;
    OnProgress on_progress_;
    OnFailed on_failed_;
    std::map<std::uint32_t, std::unique_ptr<OpenFile>> open_;
    std::uint64_t max_size_ = UINT64_MAX;
    Admit admit_;
};

// A name that is safe to create in the receiving folder.
std::string safe_name(const std::string& name);

// The first of `name`, "stem (1).ext", "stem (2).ext"... that `taken`
// does not report.
std::string unique_name(const std::string& name, const std::function<bool(const std::string&)>& taken);

// The first path in `folder` that is free for a new file: neither it nor
// it + ".part" exists.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name);

// The root listing's shortcuts: (label, directory).
using Shortcuts = std::vector<std::pair<std::string, std::string>>;

// A listing object for `path`; "" lists the shortcuts and the roots. Never
// throws for unreadable folders: they give the "error" form.
json list_dir(const std::string& path, const Shortcuts& shortcuts);

}  // namespace orvane
