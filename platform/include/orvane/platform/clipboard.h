// The system clipboard as Unicode text (UTF-8 here).
#pragma once

#include <optional>
#include <string>

namespace orvane::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, or nullopt when it holds none or cannot be read.
    virtual std::optional<std::string> get_text() = 0;
    // Replaces the clipboard's content; false when it cannot be set.
    virtual bool set_text(const std::string& utf8) = 0;
};

}  // namespace orvane::platform
