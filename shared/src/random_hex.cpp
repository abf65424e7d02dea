#include "orvane/random_hex.h"

#include <openssl/rand.h>

#include <vector>

#include "orvane/errors.h"

namespace orvane {

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw Error("no random source");
    return to_hex(raw.data(), raw.size());
}

}  // namespace orvane
