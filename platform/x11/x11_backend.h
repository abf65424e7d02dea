// The X11 desktop backend as a row of the Linux backend table.
#pragma once

#include "orvane/platform/desktop_backends.h"

namespace orvane::platform::x11 {

// Installs the backend for the X display `env.display`; throws
// std::runtime_error when it is unset or cannot be opened.
void install(const SessionEnvironment& env);

}  // namespace orvane::platform::x11
