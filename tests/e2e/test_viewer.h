// A viewer session for end-to-end tests, logged in with the viewers' own
// client: it acknowledges every picture and keeps everything else.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent_process.h"
#include "orvane/client.h"
#include "orvane/picture.h"

namespace orvane::test {

struct Viewer {
    std::unique_ptr<TlsConnection> conn;
    SessionInfo info;

    // Reads messages until `match` accepts one (returned) or time runs out.
    std::optional<Message> wait_for(const std::function<bool(const Message&)>& match, double seconds);
    // The next whole picture, decoded.
    std::optional<RgbPicture> next_picture(double seconds);
    void send(const json& event);
    // Sends `content` as one file called `name` (begin, one data message, end).
    void send_file(std::uint32_t id, const std::string& name, const std::string& content);
};

// Logs in to 127.0.0.1:port; the agent is trusted on first use and pinned in
// `pins`.
Viewer login(const std::filesystem::path& pins, std::uint16_t port, const Credentials& credentials);
Viewer login(const AgentProcess& agent, const Credentials& credentials);
Viewer login_password(const AgentProcess& agent, const std::string& password);

}  // namespace orvane::test
