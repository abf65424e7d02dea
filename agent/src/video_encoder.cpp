#include "orvane/agent/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

#include "orvane/agent/files.h"
#include "orvane/agent/yuv_convert.h"
#include "orvane/errors.h"

namespace orvane::agent {

namespace {

std::string av_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

struct DictionaryOwner {
    AVDictionary* dict = nullptr;
    ~DictionaryOwner() { av_dict_free(&dict); }
};

}  // namespace

const QualityBand& quality_band(int quality) {
    for (const QualityBand& band : QUALITY_BANDS)
        if (quality >= band.low && quality <= band.high) return band;
    return QUALITY_BANDS.back();  // the last band holds every quality
}

const std::string* EncoderSettings::option(const std::string& name) const {
    for (const auto& [key, value] : options)
        if (key == name) return &value;
    return nullptr;
}

int video_encoder_threads(unsigned cores) { return static_cast<int>(std::clamp(cores, 1u, 4u)); }

EncoderSettings encoder_settings(const std::string& encoder, int width, int height,
                                 const std::string& pixel_format, int quality) {
    EncoderSettings s;
    s.width = width;
    s.height = height;
    s.pixel_format = pixel_format;
    if (encoder == ENCODER_X264) {
        s.options = {
            {"preset", "ultrafast"},
            {"tune", "zerolatency"},
            {"crf", quality_band(quality).crf},
            {"x264-params", "scenecut=0:rc-lookahead=0:sync-lookahead=0"},
            {"profile", pixel_format == PIX_YUV444 ? "high444" : "high"},
            // Not part of "ultrafast": CABAC takes a tenth off the bytes of
            // screen content at the same crf and picture quality, for about
            // a fifth more encoding time.
            {"coder", "cabac"},
            {"threads", std::to_string(video_encoder_threads(std::thread::hardware_concurrency()))},
        };
    } else {
        s.bit_rate = quality_band(quality).bit_rate;
        s.options = {{"rate_control", "cbr"}, {"scenario", "display_remoting"}};
    }
    return s;
}

struct VideoEncoder::State {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;

    ~State() {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }

    // One pass from the capture's size and BGRA to the frame's size and format
    // (our own for 4:4:4 at the same size, FFmpeg's scaler otherwise).
    void convert(const platform::BgraPicture& capture) {
        if (capture.width <= 0 || capture.height <= 0 || !capture.complete() ||
            capture.row_stride() > static_cast<std::size_t>(INT_MAX))
            throw Error("video: capture smaller than its size");
        if (const int rc = av_frame_make_writable(frame); rc < 0) throw Error("video frame: " + av_text(rc));
        if (ctx->pix_fmt == AV_PIX_FMT_YUV444P && capture.width == ctx->width && capture.height == ctx->height) {
            bgra_to_yuv444(capture, YuvPlanes{{frame->data[0], frame->data[1], frame->data[2]},
                                              {static_cast<std::size_t>(frame->linesize[0]),
                                               static_cast<std::size_t>(frame->linesize[1]),
                                               static_cast<std::size_t>(frame->linesize[2])}});
            return;
        }
        sws = sws_getCachedContext(sws, capture.width, capture.height, AV_PIX_FMT_BGRA, ctx->width, ctx->height,
                                   ctx->pix_fmt, SWS_AREA, nullptr, nullptr, nullptr);
        if (!sws) throw Error("video: no conversion from the capture to the encoder's format");
        const std::uint8_t* src[] = {capture.pixels.data()};
        const int src_stride[] = {static_cast<int>(capture.row_stride())};
        sws_scale(sws, src, src_stride, 0, capture.height, frame->data, frame->linesize);
    }

    void drain(const PacketSink& sink) {
        for (;;) {
            const int rc = avcodec_receive_packet(ctx, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) throw Error("video encode: " + av_text(rc));
            const std::span<const std::uint8_t> bytes(packet->data, static_cast<std::size_t>(packet->size));
            try {
                sink(bytes);
            } catch (...) {
                av_packet_unref(packet);
                throw;
            }
            av_packet_unref(packet);
        }
    }
};

VideoEncoder::VideoEncoder(const std::string& encoder, const EncoderSettings& settings)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (!codec) throw Error("no encoder named " + encoder);
    const AVPixelFormat format = av_get_pix_fmt(settings.pixel_format.c_str());
    if (format == AV_PIX_FMT_NONE) throw Error("unknown pixel format " + settings.pixel_format);
    s.ctx = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.ctx || !s.frame || !s.packet) throw Error(encoder + ": out of memory");

    s.ctx->width = settings.width;
    s.ctx->height = settings.height;
    s.ctx->pix_fmt = format;
    s.ctx->time_base = AVRational{settings.time_base_num, settings.time_base_den};
    s.ctx->framerate = AVRational{settings.frame_rate, 1};
    s.ctx->gop_size = settings.gop_size;
    s.ctx->max_b_frames = settings.max_b_frames;
    if (settings.bit_rate > 0) s.ctx->bit_rate = settings.bit_rate;
    // No global header: every key frame carries its SPS and PPS in band.
    DictionaryOwner options;
    for (const auto& [name, value] : settings.options) av_dict_set(&options.dict, name.c_str(), value.c_str(), 0);
    if (const int rc = avcodec_open2(s.ctx, codec, &options.dict); rc < 0)
        throw Error(encoder + " " + std::to_string(settings.width) + "x" + std::to_string(settings.height) + ": " +
                    av_text(rc));

    s.frame->format = format;
    s.frame->width = settings.width;
    s.frame->height = settings.height;
    if (const int rc = av_frame_get_buffer(s.frame, 0); rc < 0) throw Error("video frame: " + av_text(rc));
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::set_crf(int crf) {
    if (std::string(state_->ctx->codec->name) != ENCODER_X264) return;
    if (const int rc = av_opt_set_double(state_->ctx->priv_data, "crf", crf, 0); rc < 0)
        throw Error("video crf: " + av_text(rc));
}

int VideoEncoder::width() const { return state_->ctx->width; }
int VideoEncoder::height() const { return state_->ctx->height; }

void VideoEncoder::encode(const platform::BgraPicture& capture, std::int64_t pts, bool key, const PacketSink& packet) {
    State& s = *state_;
    s.convert(capture);
    s.frame->pts = pts;
    s.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (const int rc = avcodec_send_frame(s.ctx, s.frame); rc < 0) throw Error("video encode: " + av_text(rc));
    s.drain(packet);
}

std::unique_ptr<VideoEncoder> _open_encoder(const std::string& encoder, int width, int height,
                                            const std::string& pixel_format, int quality) {
    return std::make_unique<VideoEncoder>(encoder, encoder_settings(encoder, width, height, pixel_format, quality));
}

std::string video_encoder_name() {
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] {
        // The encoders' own chatter (x264's start-up lines) stays out of the
        // agent's output; their errors still come through.
        av_log_set_level(AV_LOG_ERROR);
        for (const char* candidate : {ENCODER_X264, ENCODER_MF}) {
            try {
                _open_encoder(candidate, 64, 64, PIX_YUV420, 75);
                name = candidate;
                break;
            } catch (const Error&) {
            }
        }
        log("video encoder: " + (name.empty() ? std::string("none (JPEG only)") : name));
    });
    return name;
}

}  // namespace orvane::agent
