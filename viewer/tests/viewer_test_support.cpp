#include "viewer_test_support.h"

#include <thread>

#include "orvane/agent/jpeg.h"
#include "orvane/protocol.h"
#include "test_support.h"

namespace orvane::viewer::test {

RgbPicture solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbPicture p;
    p.resize(w, h);
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
        p.pixels[i] = r;
        p.pixels[i + 1] = g;
        p.pixels[i + 2] = b;
    }
    return p;
}

Bytes frame_payload(const RgbPicture& picture) { return agent::_jpeg(picture, 95); }

Bytes rect_payload(int x, int y, int pic_w, int pic_h, const RgbPicture& picture) {
    const Bytes jpeg = agent::_jpeg(picture, 95);
    return make_rect_payload({std::uint16_t(x), std::uint16_t(y), std::uint16_t(pic_w), std::uint16_t(pic_h)},
                             jpeg.data(), jpeg.size());
}

void AgentEnd::send(std::uint8_t type, const Bytes& payload) { send_msg(*conn, type, payload); }

json AgentEnd::next_event(double seconds) {
    conn->set_recv_timeout(seconds);
    try {
        const Message m = recv_msg(*conn);
        return m.type == MSG_INPUT ? parse_json(m.payload.data(), m.payload.size()) : json{{"type", m.type}};
    } catch (const TimeoutError&) {
        return nullptr;
    }
}

json AgentEnd::next_non_ack(double seconds) {
    for (;;) {
        json e = next_event(seconds);
        if (e != ev_simple(InputKind::ack)) return e;
    }
}

bool AgentEnd::closed_by_viewer(double seconds) {
    conn->set_recv_timeout(seconds);
    try {
        for (;;) recv_msg(*conn);
    } catch (const ConnectionError&) {
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::pair<ClientConnection, AgentEnd> connected(int w, int h) {
    orvane::test::TlsPair pair = orvane::test::make_tls_pair();
    ClientConnection client;
    client.conn = std::move(pair.client);
    client.info.w = w;
    client.info.h = h;
    client.info.name = "remote";
    return {std::move(client), AgentEnd{std::move(pair.server)}};
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace orvane::viewer::test
