// The screen cast's PipeWire stream, consumed on PipeWire's own thread:
// the newest buffer is kept (older ones go straight back to the
// compositor) until a capture copies it out. A still screen sends no
// buffers, so it costs nothing.
//
// Threads: PipeWire's loop thread (started and stopped by the feed) hands
// buffers over; any number of capturing threads read them, each with the
// sequence number of the last frame it took.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvane/platform/screen.h"

namespace orvane::platform::wayland {

class FrameFeed {
public:
    // Connects to `runtime_dir`/pipewire-0 (as `owner` when this process is
    // root) and to the stream node `node`. Throws std::runtime_error.
    FrameFeed(const std::string& runtime_dir, std::optional<uid_t> owner, std::uint32_t node);
    ~FrameFeed();
    FrameFeed(const FrameFeed&) = delete;
    FrameFeed& operator=(const FrameFeed&) = delete;

    // Copies the newest frame into `out` when its sequence number is past
    // `seen` and updates `seen`; `unchanged` when no newer one arrived,
    // `failed` when the stream has ended.
    CaptureResult take(std::uint64_t& seen, BgraPicture& out);
    // Waits until a frame past `seen` arrives or the stream ends.
    bool wait_past(std::uint64_t seen, std::chrono::milliseconds timeout);
    bool broken() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::wayland
