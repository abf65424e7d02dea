// The clipboard as UTF-8 text through the remote-desktop session's
// selection calls: our text is offered to the desktop's clients and served
// when one pastes; the owner's text is read through a pipe.
#pragma once

#include <memory>
#include <mutex>

#include "mutter_desktop.h"
#include "orvane/platform/clipboard.h"

namespace orvane::platform::wayland {

class WaylandClipboard : public Clipboard {
public:
    explicit WaylandClipboard(std::shared_ptr<MutterDesktop> desktop);

    std::optional<std::string> get_text() override;
    bool set_text(const std::string& utf8) override;

private:
    std::shared_ptr<MutterDesktop> desktop_;
    std::mutex mutex_;  // one get or set at a time
};

}  // namespace orvane::platform::wayland
