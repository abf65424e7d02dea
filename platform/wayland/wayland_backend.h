// The Wayland desktop backend (GNOME's mutter) as a row of the Linux
// backend table.
#pragma once

#include "orvane/platform/desktop_backends.h"

namespace orvane::platform::wayland {

// Installs the backend for the session `env` describes (its bus, runtime
// folder and Wayland socket); throws std::runtime_error saying what is
// missing, or which compositor this is and what is supported when it
// offers neither of mutter's remote-desktop interfaces.
void install(const SessionEnvironment& env);

}  // namespace orvane::platform::wayland
