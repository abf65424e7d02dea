// Everything of one session that is not a window: the current connection,
// the receive thread (read, decode, paste, receive files, reconnect), the
// sender thread, upload threads, and the values the GUI thread takes when
// the core tells it that they changed.
//
//   receive thread: recv ─▶ decode (JPEG, H.264, lossless) ─▶ frame (shared_frame.h) ─▶ ack into outq
//                   │                              └─▶ listener(picture)
//                   └─ on failure: reconnect every 2 s for 90 s, then alive = false ─▶ listener(state)
//   sender thread:  outq batch ─▶ send_lock{current connection}
//   upload threads: send_file ─▶ send_lock, one file message at a time
//   GUI thread:     take_frame, send, take_reports, take_clip, take_listing, close
//
// The core owns its threads: close() stops them (the end marker stops the
// sender, shutting the socket down wakes blocked reads and writes, a
// condition wakes the pause between retries) and the destructor joins them.
// The listener is called on those threads; it must only hand the event on
// (the window posts it to the GUI thread) and never runs after close() has
// returned, so a window may go while a reconnect attempt is still finishing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/client.h"
#include "orvane/picture.h"
#include "orvane/protocol.h"
#include "orvane/throttle.h"
#include "orvane/video_decoder.h"
#include "orvane/viewer/notice_board.h"
#include "orvane/viewer/out_queue.h"
#include "orvane/viewer/requested_files.h"
#include "orvane/viewer/shared_frame.h"
#include "orvane/xfer.h"

namespace orvane::viewer {

struct SessionTiming {
    double reconnect_window = 90;  // seconds of retrying after a drop
    double retry_every = 2;        // pause before each attempt
};

// The largest file the viewer takes from an agent (4 GiB): far above the
// documents, logs, pictures and installers fetched in a session, and it
// keeps an agent that sends without end from filling the disk with one file.
inline constexpr std::uint64_t MAX_DOWNLOAD_SIZE = std::uint64_t{4} << 30;

// "Downloads/Orvane Remote" in the user's home folder.
std::filesystem::path download_dir_in(const std::filesystem::path& home);

// What changed, for the GUI thread to take: the picture (take_frame), the
// state (alive, reconnecting, take_need_settings), the clipboard text
// (take_clip), a listing (take_listing), reports of transfers and of the
// agent's notices (take_reports).
// The agent's monitor list or what it shows changed (monitors, take_shown).
enum class SessionEvent { picture, state, clip, listing, report, monitors };

class SessionCore {
public:
    using Reconnect = std::function<ClientConnection()>;
    using Clock = std::function<double()>;  // wall-clock seconds
    using Listener = std::function<void(SessionEvent)>;

    SessionCore(ClientConnection first, Reconnect reconnect, std::filesystem::path download_dir,
                SessionTiming timing = {}, Clock clock = {});
    // Closes the session and joins every thread it started.
    ~SessionCore();
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Who is told of changes; set before start().
    void set_listener(Listener listener) {
        std::lock_guard lock(listener_mutex_);
        listener_ = std::move(listener);
    }
    // Starts the receive and sender threads.
    void start();
    // Runs `job` on an upload thread of this session, joined with the others.
    void start_upload(std::function<void()> job);

    // Queues an input event while the session is alive; drops it after. The
    // files a "get" asks for are the only ones the session then takes.
    void send(const json& event);
    // Queues a raw message (the clipboard) under the same rule.
    void send_message(std::uint8_t type, Bytes payload);
    // Sends a file on the calling thread, one message at a time under the
    // send lock (uploads run on threads of their own).
    void upload(const std::filesystem::path& path, const SendProgress& progress);
    // Ends the session: stops the sender, closes the connection, stops
    // retries. Returns at once; a reconnect attempt under way finishes first.
    // The listener is not called once this has returned.
    void close();
    // Waits for every thread the session started; after close().
    void join();

    // The picture for the display loop: copies it into `out` when it changed
    // since the last take (clearing the flag), or when `also_unchanged`.
    // Returns whether a copy was made and whether it was a change.
    using Take = SharedFrame::Take;
    Take take_frame(Rgb32Picture& out, bool also_unchanged);
    // The same, handing the picture to `copy` under the frame lock instead.
    Take take_frame(bool also_unchanged, const std::function<void(const Rgb32Picture&)>& copy);
    // Marks the picture as changed so the next draw shows it again.
    void mark_dirty();

    bool alive() const { return alive_; }
    bool closed() const { return closed_; }
    // A dropped connection is being replaced.
    bool reconnecting() const { return reconnecting_; }
    bool take_need_settings() { return need_settings_.exchange(false); }
    std::uint64_t take_rx_bytes() { return rx_bytes_.exchange(0); }

    // What happened to downloads, and the agent's notices, in order since
    // the last take; the window words them.
    std::vector<FileReport> take_reports();

    std::optional<std::string> take_clip();
    std::optional<json> take_listing();
    // Why the last connection ended, empty while none has: the text of the
    // error that ended it (a malformed picture message, a dropped link).
    std::string last_drop() const;
    // The agent's newest monitor list (the session info's at first), and
    // what it reported showing since the last take.
    std::vector<MonitorEntry> monitors() const;
    std::optional<MonitorShown> take_shown();

    const SessionInfo& info() const { return info_; }
    // The codec this session asks for: the first of the codec table that the
    // agent offers and this build decodes; fixed for the session.
    Codec codec() const { return codec_; }
    bool video_ok() const { return codec_ == Codec::h264; }
    // Whether the agent announces `codec` (JPEG always) and this build decodes it.
    bool offers(Codec codec) const;
    // Whether the agent sends changed rectangles over its H.264 pictures
    // when asked: the receive thread pastes them into the picture until the
    // next one.
    bool offers_rects_over_video() const { return offers(Codec::h264) && info_.has_feature(FEATURE_VIDEO_RECTS); }
    // ... and can send them as lossless updates, which the receive thread
    // applies to the picture whatever codec streams.
    bool offers_lossless_rects() const { return offers_rects_over_video() && offers(Codec::lossless); }
    const std::filesystem::path& download_dir() const { return download_dir_; }
    double now() const { return clock_(); }

private:
    void receive();
    // Reads and dispatches until the connection fails or the session closes.
    void _receive_once(Stream& conn);
    // Decodes one MSG_VIDEO; a failure drops the decoder and asks for a key frame.
    void _video(const Bytes& payload);
    // Takes a MSG_MONITORS or MSG_MONITOR_SHOWN; a malformed one is dropped.
    void _monitors(const Message& m);
    // Shows a whole new picture; `picture` gets the old buffer.
    void set_frame(Rgb32Picture& picture);
    void tell(SessionEvent event) const {
        std::lock_guard lock(listener_mutex_);
        if (listener_) listener_(event);
    }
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

    SharedFrame frame_;

    std::atomic<bool> alive_{true};
    std::atomic<bool> closed_{false};
    std::atomic<bool> need_settings_{false};
    std::atomic<std::uint64_t> rx_bytes_{0};
    std::atomic<bool> reconnecting_{false};

    void report(FileReport r);

    mutable std::mutex shared_mutex_;  // reports, pending clipboard and listing
    std::vector<FileReport> reports_;
    std::optional<std::string> pending_clip_;
    std::optional<json> pending_listing_;
    std::string last_drop_;
    std::vector<MonitorEntry> monitors_;
    std::optional<MonitorShown> pending_shown_;

    std::mutex wake_mutex_;  // lets close() cut the pause between retries short
    std::condition_variable wake_;

    RequestedFiles requested_;  // what the agent may send
    std::unique_ptr<FileReceiver> rx_;
    std::string download_name_;  // the file the throttled progress is about
    std::unique_ptr<Throttle> download_progress_;

    mutable std::mutex listener_mutex_;  // close() waits out a call under way
    Listener listener_;
    std::jthread receiver_, sender_;
    std::mutex uploads_mutex_;
    std::vector<std::jthread> uploads_;
};

}  // namespace orvane::viewer
