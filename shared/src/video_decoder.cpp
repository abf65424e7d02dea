#include "orvane/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "orvane/errors.h"
#include "orvane/jpeg_decoder.h"

namespace orvane {

namespace {

std::string av_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace

struct H264Decoder::State {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    RgbPicture rgb;
    Rgb32Picture rgb32;

    ~State() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }

    // The decoded picture into `out` at its own size; BGRA for the 32-bit
    // form (the source has no alpha, so the fourth byte is 255).
    template <class Picture>
    Picture& convert(Picture& out, AVPixelFormat format) {
        const int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > MAX_PICTURE_PIXELS)
            throw ValueError("video picture size out of range");
        sws = sws_getCachedContext(sws, w, h, static_cast<AVPixelFormat>(frame->format), w, h, format, SWS_POINT,
                                   nullptr, nullptr, nullptr);
        if (!sws) throw ValueError("video picture format not supported");
        out.resize(w, h);
        std::uint8_t* dst[] = {out.pixels.data()};
        const int dst_stride[] = {static_cast<int>(out.stride())};
        sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dst_stride);
        return out;
    }
};

bool H264Decoder::available() { return avcodec_find_decoder_by_name("h264") != nullptr; }

H264Decoder::H264Decoder() : state_(std::make_unique<State>()) {
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    if (!codec) throw Error("no H.264 decoder");
    state_->ctx = avcodec_alloc_context3(codec);
    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
    if (!state_->ctx || !state_->packet || !state_->frame) throw Error("H.264 decoder: out of memory");
    state_->ctx->thread_type = FF_THREAD_SLICE;  // pictures come out at once, no frame delay
    if (const int rc = avcodec_open2(state_->ctx, codec, nullptr); rc < 0)
        throw Error("H.264 decoder: " + av_text(rc));
}

H264Decoder::~H264Decoder() = default;

void H264Decoder::decode(const std::uint8_t* data, std::size_t size,
                         const std::function<void(RgbPicture&)>& picture) {
    decode_packet(data, size, [&] { picture(state_->convert(state_->rgb, AV_PIX_FMT_RGB24)); });
}

void H264Decoder::decode(const std::uint8_t* data, std::size_t size,
                         const std::function<void(Rgb32Picture&)>& picture) {
    decode_packet(data, size, [&] { picture(state_->convert(state_->rgb32, AV_PIX_FMT_BGRA)); });
}

void H264Decoder::decode_packet(const std::uint8_t* data, std::size_t size, const std::function<void()>& each) {
    // An empty packet would put the decoder into draining at the end of a
    // stream; there is nothing in it to decode.
    if (size == 0) return;
    AVPacket* packet = state_->packet;
    if (const int rc = av_new_packet(packet, static_cast<int>(size)); rc < 0)
        throw ValueError("H.264 packet: " + av_text(rc));
    std::copy(data, data + size, packet->data);
    const int sent = avcodec_send_packet(state_->ctx, packet);
    av_packet_unref(packet);
    if (sent < 0) throw ValueError("H.264 decode: " + av_text(sent));
    for (;;) {
        const int rc = avcodec_receive_frame(state_->ctx, state_->frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) throw ValueError("H.264 decode: " + av_text(rc));
        each();
        av_frame_unref(state_->frame);
    }
}

}  // namespace orvane
