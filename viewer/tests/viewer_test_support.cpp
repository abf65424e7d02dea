#include "viewer_test_support.h"

#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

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

struct TestVideoEncoder::State {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    std::int64_t pts = 0;
    ~State() {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

TestVideoEncoder::TestVideoEncoder(int w, int h) : state_(std::make_unique<State>()) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("no libx264 encoder");
    State& s = *state_;
    s.ctx = avcodec_alloc_context3(codec);
    s.ctx->width = w;
    s.ctx->height = h;
    s.ctx->time_base = {1, 30};
    s.ctx->framerate = {30, 1};
    s.ctx->gop_size = 600;
    s.ctx->max_b_frames = 0;
    s.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "crf", "18", 0);
    const int rc = avcodec_open2(s.ctx, codec, &options);
    av_dict_free(&options);
    if (rc < 0) throw std::runtime_error("cannot open libx264");
    s.frame = av_frame_alloc();
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = w;
    s.frame->height = h;
    av_frame_get_buffer(s.frame, 0);
    s.packet = av_packet_alloc();
    s.sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
}

TestVideoEncoder::~TestVideoEncoder() = default;

Bytes TestVideoEncoder::encode(const RgbPicture& picture) {
    State& s = *state_;
    av_frame_make_writable(s.frame);
    const std::uint8_t* src[] = {picture.pixels.data()};
    const int stride[] = {static_cast<int>(picture.stride())};
    sws_scale(s.sws, src, stride, 0, picture.height, s.frame->data, s.frame->linesize);
    s.frame->pts = s.pts++;
    if (avcodec_send_frame(s.ctx, s.frame) < 0) throw std::runtime_error("encode failed");
    Bytes out;
    while (avcodec_receive_packet(s.ctx, s.packet) == 0) {
        out.insert(out.end(), s.packet->data, s.packet->data + s.packet->size);
        av_packet_unref(s.packet);
    }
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

}  // namespace orvane::viewer::test
