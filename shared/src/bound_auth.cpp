#include "orvane/bound_auth.h"

#include <string>
#include <string_view>

#include "orvane/errors.h"

namespace orvane {

namespace {

// The ALPN list of one name: its length byte, then the name.
std::string alpn_list() {
    const std::string_view name = BOUND_AUTH_PROTOCOL;
    return static_cast<char>(name.size()) + std::string(name);
}

int select_bound_protocol(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* offered,
                          unsigned int offered_len, void*) {
    const std::string_view wanted = BOUND_AUTH_PROTOCOL;
    for (unsigned int at = 0; at < offered_len;) {
        const unsigned int len = offered[at];
        if (len > offered_len - at - 1) break;  // a malformed list: nothing selected
        const std::string_view name(reinterpret_cast<const char*>(offered + at + 1), len);
        if (name == wanted) {
            *out = offered + at + 1;
            *out_len = static_cast<unsigned char>(len);
            return SSL_TLSEXT_ERR_OK;
        }
        at += 1 + len;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

void offer_bound_auth(const TlsContext& ctx) {
    const std::string list = alpn_list();
    // Unlike most of OpenSSL, 0 means success here.
    if (SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(list.data()),
                                static_cast<unsigned int>(list.size())) != 0)
        throw TlsError(ssl_error_text("ALPN offer"));
}

void select_bound_auth(const TlsContext& ctx) { SSL_CTX_set_alpn_select_cb(ctx.get(), select_bound_protocol, nullptr); }

Bytes channel_binding(const Stream& conn) {
    const auto* tls = dynamic_cast<const TlsConnection*>(&conn);
    if (!tls || tls->alpn_protocol() != BOUND_AUTH_PROTOCOL) return {};
    return tls->export_keying_material(BOUND_AUTH_LABEL, BOUND_AUTH_SIZE);
}

}  // namespace orvane
