#include "orvane/auth_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "orvane/errors.h"

namespace orvane {

std::array<std::uint8_t, 32> auth_digest(std::string_view password_utf8, const Bytes& nonce,
                                         const Bytes& channel) {
    std::array<std::uint8_t, 32> out{};
    unsigned int out_len = 0;
    static const char empty_key[1] = {0};  // HMAC wants a non-null key pointer
    const char* key = password_utf8.empty() ? empty_key : password_utf8.data();
    Bytes covered = nonce;
    covered.insert(covered.end(), channel.begin(), channel.end());
    static const std::uint8_t empty_msg[1] = {0};
    const std::uint8_t* msg = covered.empty() ? empty_msg : covered.data();
    if (!HMAC(EVP_sha256(), key, static_cast<int>(password_utf8.size()), msg, covered.size(),
              out.data(), &out_len))
        throw Error("HMAC-SHA256 failed");
    return out;
}

bool equal_constant_time(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                         std::size_t b_size) {
    if (a_size != b_size) return false;
    return a_size == 0 || CRYPTO_memcmp(a, b, a_size) == 0;
}

}  // namespace orvane
