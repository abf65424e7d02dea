// H.264 encoding of screen captures with FFmpeg: the encoder settings for
// each encoder and quality, the process-wide probe for a working encoder,
// and an encoder that turns BGRA captures into Annex B packets.
//
// An encoder belongs to one streaming thread. video_encoder_name() may be
// called from any thread; the first call probes, later ones wait for it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/platform/screen.h"

namespace orvane::agent {

inline constexpr const char* ENCODER_X264 = "libx264";
inline constexpr const char* ENCODER_MF = "h264_mf";
inline constexpr const char* PIX_YUV420 = "yuv420p";
inline constexpr const char* PIX_YUV444 = "yuv444p";

// What a range of qualities asks of an encoder: libx264's constant rate
// factor, and the bit rate of the others.
struct QualityBand {
    int low, high;  // the qualities low..high
    const char* crf;
    std::int64_t bit_rate;  // bits per second
};

// The first band that holds a quality applies: 90 and 75 (the viewer's
// High and Medium) have a band of their own, every other quality gets the
// last one.
inline constexpr std::array<QualityBand, 3> QUALITY_BANDS{{
    {90, 90, "19", 8000000},
    {75, 75, "24", 4000000},
    {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "30", 1500000},
}};

const QualityBand& quality_band(int quality);

// How much higher the constant rate factor is for pictures of a moving
// screen than for the settle pictures after it, for a viewer with the
// settle ladder (video_policy.h): motion costs about a third fewer bytes,
// at some 4 dB less while it moves, and the first settle picture, one
// period after the motion stops, is as sharp as the band asks.
inline constexpr int MOTION_CRF_STEP = 6;

// Everything an encoder is opened with. Options are the encoder's private
// options, passed to FFmpeg by name in this order.
struct EncoderSettings {
    int width = 0, height = 0;
    std::string pixel_format;
    int time_base_num = 1, time_base_den = 1000;  // timestamps in milliseconds
    int frame_rate = 30;
    int gop_size = 600;
    int max_b_frames = 0;
    std::int64_t bit_rate = 0;  // bits per second; 0 leaves it to the encoder
    std::vector<std::pair<std::string, std::string>> options;

    const std::string* option(const std::string& name) const;
};

// Threads libx264 encodes each picture with, as slices side by side (no
// picture is held back): one per core up to four, so that a moving 1080p
// screen reaches its frame rate on a slow core.
int video_encoder_threads(unsigned cores);

// The settings `_open_encoder` uses for `encoder` at this size, pixel format
// and quality.
EncoderSettings encoder_settings(const std::string& encoder, int width, int height,
                                 const std::string& pixel_format, int quality);

// One open H.264 encoder. Each frame is converted from a BGRA capture of
// any size to the encoder's size and pixel format in one area-averaging
// pass, then encoded; every packet that comes out is handed on at once.
class VideoEncoder {
public:
    using PacketSink = std::function<void(std::span<const std::uint8_t>)>;

    // Throws Error with FFmpeg's reason when `encoder` cannot be created or opened.
    VideoEncoder(const std::string& encoder, const EncoderSettings& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    int width() const;
    int height() const;

    // libx264 only: the constant rate factor of the pictures from the next
    // one on (FFmpeg reconfigures the open encoder; no key frame). Other
    // encoders keep their rate.
    void set_crf(int crf);

    // Encodes `capture` with presentation time `pts` (milliseconds), as an
    // intra picture when `key` is set. Throws Error when conversion or
    // encoding fails.
    void encode(const platform::BgraPicture& capture, std::int64_t pts, bool key, const PacketSink& packet);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Opens `encoder` ("libx264", "h264_mf", ...) with encoder_settings().
// Throws Error when it cannot be created or opened.
std::unique_ptr<VideoEncoder> _open_encoder(const std::string& encoder, int width, int height,
                                            const std::string& pixel_format, int quality);

// The first of "libx264" and "h264_mf" that opens at 64 × 64, or "" when
// neither does. Probed once per process; logs "video encoder: {name}".
std::string video_encoder_name();

}  // namespace orvane::agent
