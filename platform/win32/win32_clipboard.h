// The clipboard as CF_UNICODETEXT, opened without an owner window: the
// threads that use it are attached to the input desktop with
// SetThreadDesktop and so must create no window.
//
// Called from each session's clipboard thread. A mutex keeps our own threads
// from contending for the clipboard; other programs may still hold it, and
// then the call reports failure and the caller's next tick tries again.
#pragma once

#include <mutex>

#include "orvane/platform/clipboard.h"

namespace orvane::platform::win32 {

class Win32Clipboard : public Clipboard {
public:
    std::optional<std::string> get_text() override;
    bool set_text(const std::string& utf8) override;

private:
    std::mutex mutex_;  // one open of the clipboard at a time in this process
};

}  // namespace orvane::platform::win32
