// Everything of one session that is not a window: the current connection,
// the receive thread (read, decode, paste, receive files, reconnect), the
// sender thread, and the values the GUI thread polls (picture, status,
// notice, clipboard text and listing waiting to be taken).
//
//   receive thread: recv ─▶ decode (JPEG, H.264) ─▶ frame_lock{frame, dirty} ─▶ ack into outq
//                   └─ on failure: reconnect every 2 s for 90 s, then alive = false
//   sender thread:  outq batch ─▶ send_lock{current connection}
//   upload threads: send_file ─▶ send_lock, one file message at a time
//   GUI thread:     take_frame, send, show_notice, take_clip, take_listing, close
//
// Both threads hold the core through a shared pointer, so a window may go
// while they finish; they never keep the process alive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/client.h"
#include "orvane/picture.h"
#include "orvane/protocol.h"
#include "orvane/throttle.h"
#include "orvane/video_decoder.h"
#include "orvane/viewer/out_queue.h"
#include "orvane/xfer.h"

namespace orvane::viewer {

inline constexpr const char* STATE_CONNECTED = "Connected";
inline constexpr const char* STATE_RECONNECTING = "Reconnecting...";

struct SessionTiming {
    double reconnect_window = 90;  // seconds of retrying after a drop
    double retry_every = 2;        // pause before each attempt
};

// done × 100 / total, rounded down (total 0 counts as 1): progress notices.
int percent_of(std::uint64_t done, std::uint64_t total);

// The largest file the viewer takes from an agent (4 GiB): far above the
// documents, logs, pictures and installers fetched in a session, and it
// keeps an agent that sends without end from filling the disk with one file.
inline constexpr std::uint64_t MAX_DOWNLOAD_SIZE = std::uint64_t{4} << 30;

// "Downloads/Orvane Remote" in the user's home folder.
std::filesystem::path download_dir_in(const std::filesystem::path& home);
inline constexpr const char* DOWNLOAD_FOLDER_TEXT = "Downloads/Orvane Remote";
inline constexpr double RECEIPT_SECONDS = 10;

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    using Reconnect = std::function<ClientConnection()>;
    using Clock = std::function<double()>;  // wall-clock seconds

    SessionCore(ClientConnection first, Reconnect reconnect, std::filesystem::path download_dir,
                SessionTiming timing = {}, Clock clock = {});
    ~SessionCore();

    // Starts the receive and sender threads.
    void start();

    // Queues an input event while the session is alive; drops it after.
    void send(const json& event);
    // Queues a raw message (the clipboard) under the same rule.
    void send_message(std::uint8_t type, Bytes payload);
    // Sends a file on the calling thread, one message at a time under the
    // send lock (uploads run on threads of their own).
    void upload(const std::filesystem::path& path, const SendProgress& progress);
    // Ends the session: stops the sender, closes the connection, stops retries.
    void close();

    // The picture for the display loop: copies it into `out` when it changed
    // since the last take (clearing the flag), or when `also_unchanged`.
    // Returns whether a copy was made and whether it was a change.
    struct Take {
        bool copied = false;
        bool changed = false;
    };
    Take take_frame(RgbPicture& out, bool also_unchanged);
    // Marks the picture as changed so the next draw shows it again.
    void mark_dirty();

    bool alive() const { return alive_; }
    bool closed() const { return closed_; }
    std::string state_text() const;
    bool take_need_settings() { return need_settings_.exchange(false); }
    std::uint64_t take_rx_bytes() { return rx_bytes_.exchange(0); }

    // A notice given while a download receipt shows waits for its end and
    // then shows for its `seconds`.
    void show_notice(const std::string& text, double seconds = 6);
    // The receipt of a file that arrived, shown for RECEIPT_SECONDS in place
    // of any other notice; files that arrive meanwhile are counted into it.
    void show_receipt(const std::string& file_name);
    // The notice while it shows, else empty; an expired notice is cleared.
    std::string current_notice();
    std::string notice_text() const;

    std::optional<std::string> take_clip();
    std::optional<json> take_listing();

    const SessionInfo& info() const { return info_; }
    // The codec this session asks for: the first of the codec table that the
    // agent offers and this build decodes; fixed for the session.
    Codec codec() const { return codec_; }
    bool video_ok() const { return codec_ == Codec::h264; }
    const std::filesystem::path& download_dir() const { return download_dir_; }
    double now() const { return clock_(); }

private:
    void receive();
    // Reads and dispatches until the connection fails or the session closes.
    void _receive_once(Stream& conn);
    // Decodes one MSG_VIDEO; a failure drops the decoder and asks for a key frame.
    void _video(const Bytes& payload);
    void set_frame(RgbPicture& picture);
    bool wait_or_closed(double seconds);
    void run_sender();
    std::shared_ptr<TlsConnection> current() const;

    SessionInfo info_;
    Codec codec_ = Codec::jpeg;
    std::unique_ptr<H264Decoder> decoder_;  // receive thread only
    Reconnect reconnect_;
    std::filesystem::path download_dir_;
    SessionTiming timing_;
    Clock clock_;

    mutable std::mutex sock_mutex_;  // guards sock_ (the pointer, not the stream)
    std::shared_ptr<TlsConnection> sock_;
    std::mutex send_lock_;           // whole messages on the wire
    OutQueue outq_;

    std::mutex frame_lock_;
    RgbPicture frame_;
    bool has_frame_ = false;
    bool dirty_ = false;

    std::atomic<bool> alive_{true};
    std::atomic<bool> closed_{false};
    std::atomic<bool> need_settings_{false};
    std::atomic<std::uint64_t> rx_bytes_{0};
    std::atomic<bool> reconnecting_{false};

    // What the status line shows of received files. The agent decides what
    // comes after a file (a notice, another file), so nothing it sends may
    // take the receipt's place before the operator had time to read it.
    struct Receipt {
        int files = 0;
        std::string last;
        double until = 0;
    };
    bool receipt_showing() const { return receipt_.files > 0 && clock_() <= receipt_.until; }
    std::string receipt_text() const;

    mutable std::mutex shared_mutex_;  // notice, receipt, pending clipboard and listing
    std::string notice_;
    double notice_until_ = 0;
    Receipt receipt_;
    std::optional<std::string> pending_clip_;
    std::optional<json> pending_listing_;

    std::mutex wake_mutex_;  // lets close() cut the pause between retries short
    std::condition_variable wake_;

    std::unique_ptr<FileReceiver> rx_;
    std::string download_name_;  // the file the throttled progress is about
    std::unique_ptr<Throttle> download_progress_;
};

}  // namespace orvane::viewer
