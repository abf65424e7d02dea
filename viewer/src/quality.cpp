#include "orvane/viewer/quality.h"

#include <algorithm>
#include <cmath>

#include "orvane/protocol.h"

namespace orvane::viewer {

double _wanted_scale(bool fit, int canvas_w, int canvas_h, int remote_w, int remote_h) {
    if (!fit || canvas_w < 50 || canvas_h < 50) return 1.0;
    const double fit_ratio = std::min({1.0, static_cast<double>(canvas_w) / remote_w,
                                       static_cast<double>(canvas_h) / remote_h});
    return std::max(0.25, fit_ratio);
}

double requested_scale(const Preset& preset, double wanted) { return std::min(preset.scale, wanted); }

Codec preset_codec(const Preset& preset, const std::function<bool(Codec)>& offered) {
    if (preset.exact && offered(Codec::lossless)) return Codec::lossless;
    if (offered(Codec::h264)) return Codec::h264;
    if (preset.scale >= 1.0 && offered(Codec::lossless)) return Codec::lossless;
    return Codec::jpeg;
}

json settings_event(const Preset& preset, double scale, Codec codec, bool rects_over_video, bool lossless_rects) {
    const bool video = codec == Codec::h264;
    const int fps = video ? (preset.quality >= 75 ? 30 : 20) : preset.fps_jpeg;
    if (video && rects_over_video) {
        json event = ev_settings_with_rects(preset.quality, scale, fps, preset.sharp, codec_name(codec));
        if (lossless_rects) event[SETTING_VIDEO_RECTS] = VIDEO_RECTS_LOSSLESS;
        return event;
    }
    return ev_settings(preset.quality, scale, fps, preset.sharp, codec_name(codec));
}

json settings_event(const Preset& preset, double scale, bool video_ok, bool rects_over_video) {
    return settings_event(preset, scale, video_ok ? Codec::h264 : Codec::jpeg, rects_over_video);
}

bool scale_moved(double sent, double wanted_now) { return std::abs(wanted_now - sent) > 0.02; }

}  // namespace orvane::viewer
