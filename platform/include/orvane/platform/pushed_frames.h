// Consumes either form of capturer in the polled way. A pushing capturer's
// newest picture waits in a mailbox until the next capture takes it;
// pictures pushed in between replace each other, as a polled capture that
// comes late sees only the screen of its own moment.
#pragma once

#include <memory>

#include "orvane/platform/screen.h"

namespace orvane::platform {

// `capturer` itself when it is polled; else a polled capturer that has
// started it. capture() then reports the newest pushed picture as changed,
// `unchanged` until another arrives, and `failed` once the stream broke;
// wait_for_change() ends when a picture arrives.
std::unique_ptr<ScreenCapturer> polled(std::unique_ptr<ScreenCapturer> capturer);

}  // namespace orvane::platform
