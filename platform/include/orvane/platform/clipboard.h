// The system clipboard as Unicode text (UTF-8 here).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace orvane::platform {

// The clipboard could not be read just now (held open by another program,
// its owner not answering, the desktop unreachable).
class ClipboardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, or nullopt when it holds none (a picture,
    // nothing, or a text far too long to pass on). Throws ClipboardError
    // when it cannot be read.
    virtual std::optional<std::string> get_text() = 0;
    // Replaces the clipboard's content; false when it cannot be set.
    virtual bool set_text(const std::string& utf8) = 0;
};

}  // namespace orvane::platform
