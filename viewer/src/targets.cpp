#include "orvane/viewer/targets.h"

#include <algorithm>
#include <cctype>

#include "orvane/framing.h"
#include "orvane/utf8.h"

namespace orvane::viewer {

std::string clean_target(const std::string& typed) {
    std::string out = utf8_trim(typed);
    out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
    return out;
}

bool is_device_id(const std::string& target) {
    return target.size() >= 6 && target.size() <= 12 &&
           std::all_of(target.begin(), target.end(), [](unsigned char c) { return std::isdigit(c); });
}

HostTarget parse_host_target(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) return {target, PORT};
    const std::string text = target.substr(colon + 1);
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw ValueError("invalid port number: '" + text + "'");
    const unsigned long port = std::stoul(text);
    if (port > 65535) throw ValueError("port out of range: " + text);
    return {target.substr(0, colon), static_cast<std::uint16_t>(port)};
}

}  // namespace orvane::viewer
