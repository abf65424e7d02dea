// The quality presets and the stream settings a session asks for.
#pragma once

#include <array>
#include <string>

#include "orvane/json_text.h"

namespace orvane::viewer {

struct Preset {
    const char* name;
    int quality;
    double scale;
    int fps_jpeg;
    bool sharp;
};

inline constexpr std::array<Preset, 3> PRESETS{{
    {"High", 90, 1.0, 25, true},
    {"Medium", 75, 1.0, 20, true},
    {"Low", 50, 0.6, 15, false},
}};

// 1.0 unticked or while the canvas is under 50 pixels either way; else the
// fit ratio capped at 1.0 and raised to at least 0.25.
double _wanted_scale(bool fit, int canvas_w, int canvas_h, int remote_w, int remote_h);

// The "settings" event for a preset at `scale`; with video the frame rate
// is 30 at quality 75 or more, else 20. `rects_over_video` (video, and an
// agent that announced "video-rects") adds the key that takes rectangles
// over the video pictures.
json settings_event(const Preset& preset, double scale, bool video_ok, bool rects_over_video = false);

// The scale apply_quality sends: the smaller of the preset's and the wanted.
double requested_scale(const Preset& preset, double wanted);

// The re-send rule: a change of more than 0.02.
bool scale_moved(double sent, double wanted_now);

}  // namespace orvane::viewer
