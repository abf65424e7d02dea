#include "viewer_test_support.h"

#include "orvane/agent/jpeg.h"
#include "orvane/agent/video_encoder.h"
#include "orvane/agent/video_stream.h"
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
        if (m.type == MSG_INPUT) return parse_json(m.payload.data(), m.payload.size());
        return json{{"type", m.type}, {"payload", std::string(m.payload.begin(), m.payload.end())}};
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

std::pair<ClientConnection, AgentEnd> connected(int w, int h, std::vector<std::string> features) {
    orvane::test::TlsPair pair = orvane::test::make_tls_pair();
    ClientConnection client;
    client.conn = std::move(pair.client);
    client.info.w = w;
    client.info.h = h;
    client.info.name = "remote";
    client.info.features = std::move(features);
    return {std::move(client), AgentEnd{std::move(pair.server)}};
}

// The agent's own encoder with the agent's settings for a session that asks
// for sharp text (4:4:4) at the viewer's default quality.
struct TestVideoEncoder::State {
    std::unique_ptr<agent::VideoEncoder> encoder;
    std::int64_t frames = 0;
};

TestVideoEncoder::TestVideoEncoder(int w, int h) : state_(std::make_unique<State>()) {
    const std::string pixel_format = agent::video_pixel_format(agent::SUB_444, agent::ENCODER_X264);
    state_->encoder = std::make_unique<agent::VideoEncoder>(
        agent::ENCODER_X264, agent::encoder_settings(agent::ENCODER_X264, w, h, pixel_format, 90));
}

TestVideoEncoder::~TestVideoEncoder() = default;

Bytes TestVideoEncoder::encode(const RgbPicture& picture) {
    platform::BgraPicture capture{picture.width, picture.height, {}};
    capture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height * 4);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* rgb = picture.row(y) + x * 3;
            capture.pixels.insert(capture.pixels.end(), {rgb[2], rgb[1], rgb[0], 255});
        }
    State& s = *state_;
    const std::int64_t pts_ms = s.frames * 1000 / 30;
    Bytes out;
    s.encoder->encode(capture, pts_ms, s.frames == 0, [&](std::span<const std::uint8_t> packet) {
        out.insert(out.end(), packet.begin(), packet.end());
    });
    ++s.frames;
    return out;
}

RgbPicture moving_picture(int w, int h, int step) {
    RgbPicture p;
    p.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* o = p.row(y) + x * 3;
            o[0] = static_cast<std::uint8_t>((x + step * 4) * 255 / (w + 64));
            o[1] = static_cast<std::uint8_t>(y * 255 / h);
            o[2] = static_cast<std::uint8_t>(((x / 16 + y / 16 + step) % 2) * 160 + 40);
        }
    return p;
}

RgbPicture rgb_of(const Rgb32Picture& picture) {
    RgbPicture out;
    out.resize(picture.width, picture.height);
    for (std::size_t i = 0, o = 0; i < picture.pixels.size(); i += 4, o += 3) {
        out.pixels[o] = picture.pixels[i + 2];
        out.pixels[o + 1] = picture.pixels[i + 1];
        out.pixels[o + 2] = picture.pixels[i];
    }
    return out;
}

}  // namespace orvane::viewer::test
