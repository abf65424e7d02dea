// The agent's side of clipboard and file transfer for one session. Every
// file operation is made with the rights of the session's desktop user
// (Folders::act_as), so a viewer reads and writes what that user could.
//
//   runner thread ── on_clip / receive / list / close
//   clipboard thread ── every 0.5 s: apply queued texts, send local changes
//   one thread per "get" request ── send_file for each path
//
// The clipboard and "get" threads belong to the AgentXfer, which joins them
// when it goes.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/session_state.h"
#include "orvane/agent/thread_group.h"
#include "orvane/locked_conn.h"
#include "orvane/platform/folders.h"
#include "orvane/xfer.h"

namespace orvane::platform {
struct Platform;
}  // namespace orvane::platform

namespace orvane::agent {

// Folder rules, evaluated afresh at each call.
std::string session_user(const platform::Platform& platform);
std::filesystem::path user_home(const platform::Platform& platform);
std::filesystem::path inbox_dir(const platform::Platform& platform);
// The calling thread's file operations as the session's user, until the
// result goes.
std::unique_ptr<platform::FileIdentity> act_as_session_user(const platform::Platform& platform);

class AgentXfer {
public:
    // Starts the clipboard thread on `platform`'s clipboard.
    AgentXfer(platform::Platform& platform, std::shared_ptr<LockedConn> conn);
    // Stops and joins the service's threads; a "get" still sending ends
    // once the connection is closed.
    ~AgentXfer();

    void on_clip(const Bytes& payload);
    // One MSG_FILE payload for the receiver.
    void receive(const Bytes& payload);
    void list(const std::string& path);
    void get(std::vector<std::string> paths);
    void close();

private:
    struct Shared;  // state shared with the background threads
    platform::Platform& platform_;
    std::shared_ptr<Shared> shared_;
    FileReceiver rx_;
    ThreadGroup threads_;  // last: joined before the rest goes
};

}  // namespace orvane::agent
