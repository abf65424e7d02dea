// Threads: the runner thread calls on_clip, receive, list and close; one
// clipboard thread polls every 0.5 s; each "get" request runs on a thread of
// its own. The AgentXfer owns them and joins them when it goes. Only
// `incoming` is shared between threads, under `mutex`.
#include "orvane/agent/xfer_service.h"

#include <system_error>
#include <thread>

#include "orvane/agent/files.h"
#include "orvane/agent/input.h"
#include "orvane/agent/prompt.h"
#include "orvane/agent/workers.h"
#include "orvane/errors.h"
#include "orvane/platform/platform.h"
#include "orvane/utf8.h"

namespace fs = std::filesystem;

namespace orvane::agent {

namespace {

constexpr double CLIP_EVERY = 0.5;  // seconds between clipboard ticks
constexpr const char* INBOX_NAME = "Orvane Remote Files";

platform::Folders& folders(const platform::Platform& platform) {
    const auto& f = platform.folders;
    if (!f) throw FileError("no folder service installed");
    return *f;
}

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void send_notice(Stream& conn, const std::string& text) {
    send_msg(conn, MSG_FILE, file_message(FILE_NOTICE, {{"msg", text}}));
}

// The system's reason alone when the error names the file being sent.
std::string reason_of(const std::exception& e, const std::string& path) {
    const auto* file_error = dynamic_cast<const FileError*>(&e);
    return file_error && file_error->path() == path ? file_error->reason() : std::string(e.what());
}

}  // namespace

// ---- folder rules -----------------------------------------------------------

std::string session_user(const platform::Platform& platform) {
    try {
        return platform.sessions->session_user(own_session(platform));
    } catch (const std::exception&) {
        return "";
    }
}

fs::path user_home(const platform::Platform& platform) {
    const std::string user = session_user(platform);
    if (!user.empty())
        if (const auto home = folders(platform).home_of_user(user); home && is_dir(*home)) return *home;
    return folders(platform).own_profile();
}

std::unique_ptr<platform::FileIdentity> act_as_session_user(const platform::Platform& platform) {
    return folders(platform).act_as(session_user(platform));
}

fs::path inbox_dir(const platform::Platform& platform) {
    const fs::path home = user_home(platform);
    for (const fs::path& desktop : {home / "Desktop", home / "OneDrive" / "Desktop"})
        if (is_dir(desktop)) return desktop / INBOX_NAME;
    return folders(platform).public_folder() / "Desktop" / INBOX_NAME;
}

// ---- the service ------------------------------------------------------------

namespace {

// What the background threads share with the service.
struct XferShared {
    platform::Platform* platform = nullptr;
    std::shared_ptr<LockedConn> conn;
    std::shared_ptr<platform::Clipboard> clipboard;
    StopEvent stop;
    std::mutex mutex;
    std::deque<std::string> incoming;  // viewer texts not yet applied; guarded by mutex

    std::optional<std::string> next_incoming() {
        std::lock_guard lock(mutex);
        if (incoming.empty()) return std::nullopt;
        std::string text = std::move(incoming.front());
        incoming.pop_front();
        return text;
    }
};

// State of the clipboard thread alone.
struct ClipState {
    bool first_read = true;
    std::optional<std::string> last;  // text last sent or applied
};

// One tick: applies queued texts, then returns the local text to send, if
// any. Throws on clipboard failures; the caller abandons the tick.
std::optional<std::string> clip_tick(XferShared& s, ClipState& state) {
    sync_desktop(*s.platform);
    while (auto text = s.next_incoming()) {
        // A text that cannot be applied is dropped; later ones wait.
        if (!s.clipboard->set_text(*text)) return std::nullopt;
        state.last = std::move(text);
    }
    std::optional<std::string> text = s.clipboard->get_text();
    if (state.first_read) {
        // What the clipboard holds at session start is not sent.
        state.first_read = false;
        state.last = std::move(text);
        return std::nullopt;
    }
    if (!text || text == state.last || utf8_length(*text) > MAX_CLIP) return std::nullopt;
    state.last = text;
    return utf8_sanitize(*text);  // another program may hold broken UTF-8
}

void clip_loop(const std::shared_ptr<XferShared>& s) {
    ClipState state;
    while (!s->stop.wait_for(CLIP_EVERY)) {
        std::optional<std::string> to_send;
        try {
            to_send = clip_tick(*s, state);
        } catch (const std::exception&) {
            continue;  // e.g. the clipboard is busy: try again next tick
        }
        if (!to_send) continue;
        try {
            send_msg(*s->conn, MSG_CLIP, *to_send);
        } catch (const std::exception&) {
            return;  // the connection is gone; the session ends elsewhere
        }
    }
}

void send_files(const platform::Platform& platform, const std::shared_ptr<LockedConn>& conn,
                const std::vector<std::string>& paths) {
    std::unique_ptr<platform::FileIdentity> as_user;
    try {
        as_user = act_as_session_user(platform);
    } catch (const std::exception& e) {
        try {
            send_notice(*conn, std::string("Could not send files: ") + e.what());
        } catch (const std::exception&) {
        }
        return;
    }
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;  // folders and missing paths: silently
        try {
            send_file(*conn, path);
        } catch (const std::exception& e) {
            try {
                send_notice(*conn, "Could not send " + path + ": " + reason_of(e, path));
            } catch (const std::exception&) {
                return;  // the connection is gone
            }
        }
    }
}

}  // namespace

struct AgentXfer::Shared : XferShared {};

AgentXfer::AgentXfer(platform::Platform& platform, std::shared_ptr<LockedConn> conn)
    : platform_(platform),
      shared_(std::make_shared<Shared>()),
      rx_([&platform] { return inbox_dir(platform); },
          [conn](const fs::path& final_path) {
              log("received file " + final_path.string());
              try {
                  send_notice(*conn, "Saved on remote desktop: " + final_path.filename().string());
              } catch (const std::exception&) {
                  // the session notices a dead connection on its own
              }
          },
          {},
          [conn](const std::string& name, const std::string& reason) {
              log("could not save " + name + ": " + reason);
              try {
                  send_notice(*conn, "Could not save " + name + ": " + reason);
              } catch (const std::exception&) {
              }
          }) {
    shared_->platform = &platform;
    shared_->conn = std::move(conn);
    shared_->clipboard = platform.clipboard;
    threads_.start([s = shared_](std::stop_token) {
        const WorkerToken running;
        clip_loop(s);
    });
}

AgentXfer::~AgentXfer() {
    shared_->stop.set();
    threads_.stop_and_join();
}

void AgentXfer::on_clip(const Bytes& payload) {
    std::string text = utf8_sanitize({reinterpret_cast<const char*>(payload.data()), payload.size()});
    std::lock_guard lock(shared_->mutex);
    shared_->incoming.push_back(std::move(text));
}

void AgentXfer::receive(const Bytes& payload) {
    std::unique_ptr<platform::FileIdentity> as_user;
    try {
        as_user = act_as_session_user(platform_);
    } catch (const std::exception& e) {
        // Refused once per file, at its start; its pieces are dropped.
        if (!payload.empty() && payload[0] == static_cast<std::uint8_t>(FILE_BEGIN)) {
            log(std::string("refused a file from a viewer: ") + e.what());
            send_notice(*shared_->conn, std::string("Could not save the file: ") + e.what());
        }
        return;
    }
    rx_.handle(payload);
}

void AgentXfer::list(const std::string& path) {
    std::unique_ptr<platform::FileIdentity> as_user;
    try {
        as_user = act_as_session_user(platform_);
    } catch (const std::exception& e) {
        send_notice(*shared_->conn, std::string("Could not list files: ") + e.what());
        return;
    }
    const fs::path home = user_home(platform_);
    Shortcuts shortcuts;
    for (const char* label : {"Desktop", "Documents", "Downloads"})
        shortcuts.emplace_back(label, (home / label).string());
    send_msg(*shared_->conn, MSG_FILE, file_message(FILE_LISTING, list_dir(path, shortcuts)));
}

void AgentXfer::get(std::vector<std::string> paths) {
    threads_.start([&platform = platform_, conn = shared_->conn, paths = std::move(paths)](std::stop_token) {
        const WorkerToken running;
        send_files(platform, conn, paths);
    });
}

void AgentXfer::close() {
    shared_->stop.set();
    std::unique_ptr<platform::FileIdentity> as_user;
    try {
        as_user = act_as_session_user(platform_);
    } catch (const std::exception&) {
        // partial files are still removed, with the agent's own rights
    }
    rx_.abort();
}

}  // namespace orvane::agent
