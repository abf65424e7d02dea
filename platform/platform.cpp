#include "orvane/platform/platform.h"

namespace orvane::platform {

namespace {
Platform& installed() {
    static Platform platform;
    return platform;
}
}  // namespace

Platform& current() { return installed(); }

void install(Platform platform) { installed() = std::move(platform); }

}  // namespace orvane::platform
