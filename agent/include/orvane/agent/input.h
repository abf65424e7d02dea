// Applying the viewer's input events to this PC, keeping each worker thread
// attached to the input desktop, and releasing stuck modifier keys. Written
// once on the platform's input and desktop interfaces.
#pragma once

#include <nlohmann/json.hpp>

#include "orvane/platform/screen.h"

namespace orvane::platform {
struct Platform;
}  // namespace orvane::platform

namespace orvane::agent {

// Attaches the calling thread to the current input desktop; true only when
// the thread's attachment changed (always for a thread's first call).
bool sync_desktop(const platform::Platform& platform);

// Forgets the calling thread's desktop name so that the next sync_desktop
// attaches again and reports a change.
void forget_desktop();

// Releases every modifier key that is down.
void release_modifiers(const platform::Platform& platform);

// Applies one input event. Pointer positions are fractions of `shown`, the
// rectangle of the virtual screen that the viewer sees (streamed_monitor).
// Throws orvane::ValueError when a field the event needs is missing or not
// a number.
void handle_input(const platform::Platform& platform, const nlohmann::json& event, const platform::MonitorRect& shown);

// Makes the process DPI-aware; called once at start-up.
void make_dpi_aware(const platform::Platform& platform);

}  // namespace orvane::agent
