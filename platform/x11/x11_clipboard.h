// The CLIPBOARD selection as UTF-8 text. A hidden window on a thread of its
// own owns the selection after set_text and answers other clients' requests
// (INCR for large texts); get_text asks the current owner.
#pragma once

#include <memory>
#include <string>

#include "orvane/platform/clipboard.h"

namespace orvane::platform::x11 {

class X11Clipboard : public Clipboard {
public:
    explicit X11Clipboard(const std::string& display_name);
    ~X11Clipboard() override;

    std::optional<std::string> get_text() override;
    bool set_text(const std::string& utf8) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::x11
