// A man in the middle for end-to-end tests: the viewer connects to it over
// TLS (with the test certificate, which a viewer trusts on first use), it
// connects on to the agent, and it passes every framed message through
// whole while it watches them. It can also break one video packet on its
// way to the viewer, the way a damaged stream would arrive.
//
//   viewer ──TLS──▶ proxy (accept thread, then one pump per direction) ──TLS──▶ agent
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "orvane/json_text.h"
#include "orvane/net.h"

namespace orvane::test {

class FramingProxy {
public:
    explicit FramingProxy(std::uint16_t agent_port);
    ~FramingProxy();
    FramingProxy(const FramingProxy&) = delete;
    FramingProxy& operator=(const FramingProxy&) = delete;

    std::uint16_t port() const { return listener_.port(); }

    // The viewer's input events seen so far, oldest first.
    std::vector<json> events() const;
    // The last viewer event of kind `t` ("settings", "key"...); null when none.
    json last_event(const std::string& t) const;

    // Video packets that reached the viewer, and how many of them were key
    // frames (an IDR picture with its SPS and PPS).
    int video_packets() const { return video_packets_.load(); }
    int key_frames() const { return key_frames_.load(); }

    // Rectangles (MSG_RECT) that reached the viewer.
    int rects() const { return rects_.load(); }
    // Lossless updates (type 11) that reached the viewer.
    int lossless_updates() const { return lossless_updates_.load(); }
    // Lossless updates that reached the viewer with at least one move.
    int lossless_moves() const { return lossless_moves_.load(); }

    // Folder listings that reached the viewer.
    int listings() const { return listings_.load(); }

    // Takes `feature` out of the session info on its way to the viewer (a
    // viewer then streams as from an agent without it); set before connecting.
    // Each call hides one more.
    void hide_feature(const std::string& feature) {
        std::lock_guard lock(mutex_);
        hidden_features_.push_back(feature);
    }
    // The JSON bodies of the agent's messages of `type` (MSG_MONITOR_SHOWN...), oldest first.
    std::vector<json> agent_messages(std::uint8_t type) const;
    // Whole JPEG pictures (type 1) that reached the viewer.
    int frames() const { return frames_.load(); }

    // Replaces the next video packet with a truncated, undecodable one.
    void break_next_video_packet() { break_next_ = true; }
    bool broke_one() const { return broke_.load(); }

private:
    void serve(Socket viewer_socket);
    void to_agent(Stream& viewer, Stream& agent);
    void to_viewer(Stream& agent, Stream& viewer);

    std::uint16_t agent_port_;
    Listener listener_;
    std::thread accepting_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Stream>> connections_;
    std::vector<std::thread> pumps_;
    std::vector<json> events_;
    std::vector<std::pair<std::uint8_t, json>> agent_json_;
    std::vector<std::string> hidden_features_;
    std::atomic<int> frames_{0};
    std::atomic<int> video_packets_{0}, key_frames_{0}, listings_{0}, rects_{0}, lossless_updates_{0}, lossless_moves_{0};
    std::atomic<bool> break_next_{false}, broke_{false};
};

}  // namespace orvane::test
