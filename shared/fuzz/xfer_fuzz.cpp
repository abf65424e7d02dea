// Fuzzes what a viewer receives of files and the clipboard: framed MSG_FILE
// messages into the shared file receiver (begin, data and end into a
// download folder; listings and notices handed back) and MSG_CLIP texts.
// A failure ends the reading, as it ends the connection. Whatever the
// names, every file lands directly inside the download folder, a finished
// file holds exactly the bytes reported for it, and a clipboard text comes
// out as valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_support.h"
#include "orvane/utf8.h"
#include "orvane/xfer.h"

namespace fs = std::filesystem;

namespace {

const fs::path& download_dir() {
    static const orvane::fuzz::TempDir root("orvane-xfer-fuzz");
    static const fs::path dir = root.path() / "downloads";
    return dir;
}

// Nothing but plain files directly inside the download folder, and nothing
// beside it; empties the folder for the next run.
void check_and_empty_folder() {
    const fs::path& dir = download_dir();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.parent_path(), ec))
        if (entry.path() != dir) __builtin_trap();
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) __builtin_trap();
        fs::remove(entry.path(), ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = download_dir();
    std::map<std::string, std::uint64_t> received;  // by the file's name in the folder
    {
        orvane::FileReceiver rx(
            [&] { return dir; },
            [&](const fs::path& done) {
                std::error_code ec;
                if (done.parent_path() != dir || !fs::is_regular_file(fs::symlink_status(done, ec)))
                    __builtin_trap();
                if (fs::file_size(done, ec) != received[done.filename().string()]) __builtin_trap();
            },
            [&](const std::string& name, std::uint64_t got, std::uint64_t) { received[name] = got; });
        orvane::fuzz::for_each_message(data, size, [&](const orvane::Message& m) {
            if (m.type == orvane::MSG_FILE) {
                rx.handle(m.payload);
            } else if (m.type == orvane::MSG_CLIP) {
                const std::string text = orvane::utf8_sanitize(
                    std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
                if (orvane::utf8_sanitize(text) != text) __builtin_trap();
            }
        });
    }  // the viewer never aborts its receiver: cut downloads stay as ".part" files
    check_and_empty_folder();
    return 0;
}
