// The default platform of a build without a desktop backend: a still,
// black 1920x1080 screen; input and clipboard go nowhere but are recorded.
#include "fake_platform.h"

namespace orvane::platform {

void install_default() {
    static fake::FakePlatform headless;
    headless.screen->push(fake::solid_picture(1920, 1080, 0, 0, 0));
    headless.install();
}

}  // namespace orvane::platform
