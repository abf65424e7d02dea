#include "test_viewer.h"

#include <chrono>

#include "orvane/picture_messages.h"
#include "orvane/protocol.h"
#include "orvane/xfer.h"

namespace orvane::test {

using Clock = std::chrono::steady_clock;

std::optional<Message> Viewer::wait_for(const std::function<bool(const Message&)>& match, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    conn->set_recv_timeout(0.2);
    while (Clock::now() < until) {
        Message m;
        try {
            m = recv_msg(*conn);
        } catch (const TimeoutError&) {
            continue;
        }
        if (m.type == MSG_FRAME || m.type == MSG_RECT || m.type == MSG_VIDEO)
            send_json(*conn, MSG_INPUT, ev_simple(InputKind::ack));
        if (match(m)) return m;
    }
    return std::nullopt;
}

std::optional<RgbPicture> Viewer::next_picture(double seconds) {
    const auto frame = wait_for([](const Message& m) { return m.type == MSG_FRAME; }, seconds);
    if (!frame) return std::nullopt;
    RgbPicture picture;
    PictureDecoder().decode_frame(frame->payload, picture);
    return picture;
}

void Viewer::send(const json& event) { send_json(*conn, MSG_INPUT, event); }

void Viewer::send_file(std::uint32_t id, const std::string& name, const std::string& content) {
    send_msg(*conn, MSG_FILE, file_message(FILE_BEGIN, {{"id", id}, {"name", name}, {"size", content.size()}}));
    Bytes data(5 + content.size());
    data[0] = static_cast<std::uint8_t>(FILE_DATA);
    for (int i = 0; i < 4; ++i) data[1 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    std::copy(content.begin(), content.end(), data.begin() + 5);
    send_msg(*conn, MSG_FILE, data);
    send_msg(*conn, MSG_FILE, file_message(FILE_END, {{"id", id}}));
}

Viewer login(const std::filesystem::path& pins, std::uint16_t port, const Credentials& credentials) {
    ClientConnection c = orvane::connect(PinStore(pins), "127.0.0.1", credentials, port);
    c.conn->set_recv_timeout(30);
    return Viewer{std::move(c.conn), std::move(c.info)};
}

Viewer login(const AgentProcess& agent, const Credentials& credentials) {
    return login(agent.dir() / "viewer-pins.json", agent.port(), credentials);
}

Viewer login_password(const AgentProcess& agent, const std::string& password) {
    return login(agent, Credentials{password, std::nullopt});
}

}  // namespace orvane::test
