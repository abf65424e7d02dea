// What the session window's status line says, in words: the state, the
// notices of transfers and of the agent, and the receipt of downloaded
// files. The session core reports what happened (FileReport); this words
// it. GUI thread only; free of any window so that tests drive its clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvane::viewer {

inline constexpr const char* STATE_CONNECTED = "Connected";
inline constexpr const char* STATE_RECONNECTING = "Reconnecting...";
inline constexpr const char* STATE_DISCONNECTED = "Disconnected";
inline constexpr const char* DOWNLOAD_FOLDER_TEXT = "Downloads/Orvane Remote";
inline constexpr double RECEIPT_SECONDS = 10;

// done × 100 / total, rounded down (total 0 counts as 1): progress notices.
int percent_of(std::uint64_t done, std::uint64_t total);

// What the receive thread saw of a transfer, reported without words.
struct FileReport {
    enum class Kind {
        downloading,   // `name`: `done` of `size` bytes so far
        refused,       // `name` could not be downloaded: `text` says why
        downloaded,    // `name` arrived whole
        agent_notice,  // the agent's own notice text in `text`
    };
    Kind kind = Kind::agent_notice;
    std::string name, text;
    std::uint64_t done = 0, size = 0;
};

class NoticeBoard {
public:
    using Clock = std::function<double()>;  // wall-clock seconds
    explicit NoticeBoard(Clock clock) : clock_(std::move(clock)) {}

    // A notice given while a download receipt shows waits for its end and
    // then shows for its `seconds`.
    void show_notice(const std::string& text, double seconds = 6);
    // Words a report of the core and shows it.
    void report(const FileReport& report);
    // The notice while it shows, else empty; an expired notice is cleared.
    std::string current();
    // The notice last given, whether or not its time has passed.
    std::string text() const;
    // When what current() gives next changes on its own (a notice or
    // receipt runs out); 0 when no notice shows.
    double changes_at() const;

private:
    // The receipt of a file that arrived, shown for RECEIPT_SECONDS in place
    // of any other notice; files that arrive meanwhile are counted into it.
    // The agent decides what comes after a file (a notice, another file), so
    // nothing it sends may take the receipt's place before the operator had
    // time to read it.
    void show_receipt(const std::string& file_name);
    bool receipt_showing() const { return receipt_files_ > 0 && clock_() <= receipt_until_; }
    std::string receipt_text() const;

    Clock clock_;
    std::string notice_;
    double notice_until_ = 0;
    int receipt_files_ = 0;
    std::string receipt_last_;
    double receipt_until_ = 0;
};

}  // namespace orvane::viewer
