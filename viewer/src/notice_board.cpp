#include "orvane/viewer/notice_board.h"

#include <algorithm>

namespace orvane::viewer {

int percent_of(std::uint64_t done, std::uint64_t total) {
    return static_cast<int>(done * 100 / std::max<std::uint64_t>(total, 1));
}

void NoticeBoard::show_notice(const std::string& text, double seconds) {
    notice_ = text;
    notice_until_ = (receipt_showing() ? receipt_until_ : clock_()) + seconds;
}

void NoticeBoard::report(const FileReport& r) {
    switch (r.kind) {
        case FileReport::Kind::downloading:
            show_notice("Downloading " + r.name + "  " + std::to_string(percent_of(r.done, r.size)) + "%");
            break;
        case FileReport::Kind::refused: show_notice("Could not download " + r.name + ": " + r.text, 10); break;
        case FileReport::Kind::downloaded: show_receipt(r.name); break;
        case FileReport::Kind::agent_notice: show_notice(r.text); break;
    }
}

void NoticeBoard::show_receipt(const std::string& file_name) {
    if (!receipt_showing()) receipt_files_ = 0;
    ++receipt_files_;
    receipt_last_ = file_name;
    receipt_until_ = clock_() + RECEIPT_SECONDS;
}

std::string NoticeBoard::receipt_text() const {
    if (receipt_files_ == 1) return "Downloaded " + receipt_last_ + " to " + DOWNLOAD_FOLDER_TEXT;
    return "Downloaded " + std::to_string(receipt_files_) + " files to " + DOWNLOAD_FOLDER_TEXT + " (the last: " +
           receipt_last_ + ")";
}

std::string NoticeBoard::current() {
    if (receipt_showing()) return receipt_text();
    if (notice_.empty()) return {};
    if (clock_() > notice_until_) {
        notice_.clear();
        return {};
    }
    return notice_;
}

std::string NoticeBoard::text() const { return receipt_showing() ? receipt_text() : notice_; }

double NoticeBoard::changes_at() const {
    if (receipt_showing()) return receipt_until_;
    return notice_.empty() ? 0 : notice_until_;
}

}  // namespace orvane::viewer
