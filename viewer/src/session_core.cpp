#include "orvane/viewer/session_core.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "orvane/codec_support.h"
#include "orvane/lossless.h"
#include "orvane/picture_messages.h"
#include "orvane/protocol.h"

namespace orvane::viewer {

namespace {

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

constexpr const char* NOT_ASKED_FOR = "the agent sent it without a request";

// The text paths of a "get" event.
std::vector<std::string> paths_of(const json& get) {
    std::vector<std::string> paths;
    const auto list = get.find("paths");
    if (list == get.end() || !list->is_array()) return paths;
    for (const json& p : *list)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
}

}  // namespace

std::filesystem::path download_dir_in(const std::filesystem::path& home) {
    return home / "Downloads" / "Orvane Remote";
}

SessionCore::SessionCore(ClientConnection first, Reconnect reconnect, std::filesystem::path download_dir,
                         SessionTiming timing, Clock clock)
    : info_(std::move(first.info)),
      reconnect_(std::move(reconnect)),
      download_dir_(std::move(download_dir)),
      timing_(timing),
      clock_(clock ? std::move(clock) : Clock(wall_clock)),
      sock_(std::move(first.conn)) {
    codec_ = choose_codec(info_, can_decode);
    monitors_ = info_.monitors;
    download_progress_ = std::make_unique<Throttle>(
        [this](std::uint64_t received, std::uint64_t size) {
            report({FileReport::Kind::downloading, download_name_, {}, received, size});
        },
        0.3, clock_);
    rx_ = std::make_unique<FileReceiver>(
        [this] { return download_dir_; },
        [this](const std::filesystem::path& done) {
            requested_.arriving(clock_());
            report({FileReport::Kind::downloaded, done.filename().string(), {}, 0, 0});
        },
        [this](const std::string& name, std::uint64_t received, std::uint64_t size) {
            requested_.arriving(clock_());
            download_name_ = name;
            (*download_progress_)(received, size);
        },
        [this](const std::string& name, const std::string& reason) {
            report({FileReport::Kind::refused, name, reason, 0, 0});
        });
    rx_->set_max_size(MAX_DOWNLOAD_SIZE);
    rx_->set_admit([this](const std::string& name) -> std::optional<std::string> {
        if (requested_.take(name, clock_())) return std::nullopt;
        return NOT_ASKED_FOR;
    });
}

bool SessionCore::offers(Codec codec) const { return offers_codec(info_, codec) && can_decode(codec); }

SessionCore::~SessionCore() {
    close();
    join();
}

void SessionCore::join() {
    if (receiver_.joinable()) receiver_.join();
    if (sender_.joinable()) sender_.join();
    std::vector<std::jthread> uploads;
    {
        std::lock_guard lock(uploads_mutex_);
        uploads.swap(uploads_);
    }
    for (std::jthread& t : uploads) t.join();
}

void SessionCore::start() {
    receiver_ = std::jthread([this] { receive(); });
    sender_ = std::jthread([this] { run_sender(); });
}

void SessionCore::start_upload(std::function<void()> job) {
    std::lock_guard lock(uploads_mutex_);
    uploads_.emplace_back(std::move(job));
}

std::shared_ptr<TlsConnection> SessionCore::current() const {
    std::lock_guard lock(sock_mutex_);
    return sock_;
}

// ---- sending -----------------------------------------------------------------

void SessionCore::send(const json& event) {
    if (!alive_) return;
    // Recorded before it can reach the agent, whose answer may come at once.
    if (input_kind(event) == InputKind::get) requested_.asked(paths_of(event), clock_());
    outq_.push(OutItem::input(event));
}

void SessionCore::send_message(std::uint8_t type, Bytes payload) {
    if (alive_) outq_.push(OutItem::message(type, std::move(payload)));
}

void SessionCore::run_sender() {
    for (;;) {
        bool ended = false;
        const std::vector<OutItem> batch = coalesce(outq_.next_batch(), ended);
        if (!batch.empty() && !closed_) {
            std::lock_guard lock(send_lock_);
            const auto conn = current();
            try {
                for (const OutItem& item : batch) {
                    if (item.kind == OutItem::Kind::raw)
                        send_msg(*conn, item.type, item.payload);
                    else
                        send_json(*conn, MSG_INPUT, item.event);
                }
            } catch (const std::exception&) {
                // The rest of this batch is lost with the connection; the
                // receive thread notices the drop and reconnects.
            }
        }
        if (ended || closed_) return;
    }
}

namespace {

// Writes each file message whole to the session's connection of the moment.
class LockedSessionStream : public Stream {
public:
    LockedSessionStream(std::mutex& lock, std::function<std::shared_ptr<TlsConnection>()> current)
        : lock_(lock), current_(std::move(current)) {}
    void send_all(const std::uint8_t* data, std::size_t size) override {
        std::lock_guard guard(lock_);
        current_()->send_all(data, size);
    }
    std::size_t recv_some(std::uint8_t*, std::size_t) override { throw Error("send-only stream"); }
    void close() override {}
    void set_recv_timeout(double) override {}
    void set_send_timeout(double) override {}

private:
    std::mutex& lock_;
    std::function<std::shared_ptr<TlsConnection>()> current_;
};

}  // namespace

void SessionCore::upload(const std::filesystem::path& path, const SendProgress& progress) {
    LockedSessionStream tx(send_lock_, [this] { return current(); });
    send_file(tx, path, progress);
}

// ---- receiving ---------------------------------------------------------------

void SessionCore::_receive_once(Stream& conn) {
    PictureDecoder pictures;
    Rgb32Picture spare;  // decoded outside the lock, then swapped in
    DecodedRect32 rect;
    LosslessDecoder lossless;
    LosslessUpdate<Rgb32Picture> update;
    const json ack = ev_simple(InputKind::ack);
    while (!closed_) {
        Message m = recv_msg(conn);
        rx_bytes_ += m.payload.size() + HEADER_SIZE;
        switch (m.type) {
            case MSG_FRAME: {
                pictures.decode_frame(m.payload, spare);
                set_frame(spare);
                outq_.push(OutItem::input(ack));
                break;
            }
            case MSG_RECT: {
                pictures.decode_rect(m.payload, rect);
                if (frame_.change([&](Rgb32Picture& frame) { return frame_.has_frame() && paste_rect(frame, rect); }))
                    tell(SessionEvent::picture);
                outq_.push(OutItem::input(ack));
                break;
            }
            case MSG_LOSSLESS: {
                // Decoded whole before the picture changes: a malformed
                // update throws here and ends the connection, shown nothing.
                lossless.decode(m.payload, update);
                frame_.change([&](Rgb32Picture& frame) {
                    apply_update(frame, update);
                    return true;
                });
                tell(SessionEvent::picture);
                outq_.push(OutItem::input(ack));
                break;
            }
            case MSG_VIDEO:
                _video(m.payload);
                outq_.push(OutItem::input(ack));  // whatever the decoding did
                break;
            case MSG_CLIP: {
                std::string text = utf8_sanitize(
                    std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
                {
                    std::lock_guard lock(shared_mutex_);
                    pending_clip_ = std::move(text);
                }
                tell(SessionEvent::clip);
                break;
            }
            case MSG_FILE:
                if (auto result = rx_->handle(m.payload)) {
                    if (result->first == std::string(1, FILE_LISTING)) {
                        {
                            std::lock_guard lock(shared_mutex_);
                            pending_listing_ = std::move(result->second);
                        }
                        tell(SessionEvent::listing);
                    } else {
                        const json& body = result->second;
                        const auto msg = body.is_object() ? body.find("msg") : body.end();
                        report({FileReport::Kind::agent_notice, {},
                                msg != body.end() && msg->is_string() ? msg->get<std::string>() : "", 0, 0});
                    }
                }
                break;
            case MSG_MONITORS:
            case MSG_MONITOR_SHOWN:
                if (info_.has_feature(FEATURE_MONITORS)) _monitors(m);
                break;
            default:
                break;  // unknown types are ignored
        }
    }
}

void SessionCore::_monitors(const Message& m) {
    json body;
    try {
        body = parse_json(m.payload.data(), m.payload.size());
    } catch (const ValueError&) {
        return;  // an extension's message never ends the session
    }
    {
        std::lock_guard lock(shared_mutex_);
        if (m.type == MSG_MONITORS) {
            if (!body.is_object() || !body.contains("monitors")) return;
            monitors_ = parse_monitors(body["monitors"]);
        } else {
            const auto shown = parse_monitor_shown(body);
            if (!shown) return;
            pending_shown_ = shown;
        }
    }
    tell(SessionEvent::monitors);
}

void SessionCore::set_frame(Rgb32Picture& picture) {
    frame_.replace(picture);
    tell(SessionEvent::picture);
}

void SessionCore::_video(const Bytes& payload) {
    try {
        if (!decoder_) decoder_ = std::make_unique<H264Decoder>();
        // The header's size is not used: the pictures carry their own.
        if (payload.size() < VIDEO_HEADER_SIZE) throw ValueError("video message too short");
        decoder_->decode(payload.data() + VIDEO_HEADER_SIZE, payload.size() - VIDEO_HEADER_SIZE,
                         [this](Rgb32Picture& picture) { set_frame(picture); });
    } catch (const std::exception&) {
        decoder_.reset();  // the next packet starts a new one
        outq_.push(OutItem::input(ev_simple(InputKind::key_frame)));
    }
}

bool SessionCore::wait_or_closed(double seconds) {
    std::unique_lock lock(wake_mutex_);
    return wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return closed_.load(); });
}

void SessionCore::receive() {
    for (;;) {
        const auto conn = current();
        try {
            _receive_once(*conn);
        } catch (const std::exception& e) {
            // Any failure ends this connection (and only it); the reason is
            // kept for whoever asks and written to the error stream.
            {
                std::lock_guard lock(shared_mutex_);
                last_drop_ = e.what();
            }
            if (!closed_) std::fprintf(stderr, "orvane: connection ended: %s\n", e.what());
        }
        // Closed now, not when a new one comes: an agent that broke the
        // protocol gets no connection to go on sending on.
        conn->close();
        // The agent sends a file on one connection only: what was coming in
        // on this one will not be finished.
        rx_->fail_all("the connection was lost");
        if (closed_ || !reconnect_) break;

        reconnecting_ = true;
        tell(SessionEvent::state);
        const double deadline = clock_() + timing_.reconnect_window;
        std::optional<ClientConnection> fresh;
        while (!closed_ && clock_() < deadline) {
            if (wait_or_closed(timing_.retry_every)) break;
            try {
                fresh = reconnect_();
                break;
            } catch (const std::exception&) {
                // tried again after the pause
            }
        }
        if (!fresh) break;

        std::shared_ptr<TlsConnection> next = std::move(fresh->conn);
        std::shared_ptr<TlsConnection> old;
        {
            std::lock_guard lock(sock_mutex_);
            if (closed_) {
                next->close();
                break;
            }
            old = std::exchange(sock_, next);
        }
        old->close();
        frame_.forget();
        decoder_.reset();
        reconnecting_ = false;
        need_settings_ = true;
        tell(SessionEvent::state);
    }
    alive_ = false;
    tell(SessionEvent::state);
}

void SessionCore::close() {
    {
        std::lock_guard lock(sock_mutex_);
        closed_ = true;
        alive_ = false;
    }
    outq_.push(OutItem::end_marker());
    current()->close();
    wake_.notify_all();
    std::lock_guard lock(listener_mutex_);
    listener_ = nullptr;
}

// ---- values the GUI thread takes ------------------------------------------------

SessionCore::Take SessionCore::take_frame(Rgb32Picture& out, bool also_unchanged) {
    return take_frame(also_unchanged, [&out](const Rgb32Picture& frame) {
        out.resize(frame.width, frame.height);
        std::copy(frame.pixels.begin(), frame.pixels.end(), out.pixels.begin());
    });
}

SessionCore::Take SessionCore::take_frame(bool also_unchanged, const std::function<void(const Rgb32Picture&)>& copy) {
    return frame_.take(also_unchanged, copy);
}

void SessionCore::mark_dirty() { frame_.mark_dirty(); }

void SessionCore::report(FileReport r) {
    {
        std::lock_guard lock(shared_mutex_);
        reports_.push_back(std::move(r));
    }
    tell(SessionEvent::report);
}

std::vector<FileReport> SessionCore::take_reports() {
    std::lock_guard lock(shared_mutex_);
    return std::exchange(reports_, {});
}

std::optional<std::string> SessionCore::take_clip() {
    std::lock_guard lock(shared_mutex_);
    return std::exchange(pending_clip_, std::nullopt);
}

std::string SessionCore::last_drop() const {
    std::lock_guard lock(shared_mutex_);
    return last_drop_;
}

std::vector<MonitorEntry> SessionCore::monitors() const {
    std::lock_guard lock(shared_mutex_);
    return monitors_;
}

std::optional<MonitorShown> SessionCore::take_shown() {
    std::lock_guard lock(shared_mutex_);
    return std::exchange(pending_shown_, std::nullopt);
}

std::optional<json> SessionCore::take_listing() {
    std::lock_guard lock(shared_mutex_);
    return std::exchange(pending_listing_, std::nullopt);
}

}  // namespace orvane::viewer
