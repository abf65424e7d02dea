#include "orvane/relay_proof.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "orvane/tlsutil.h"

namespace orvane {

namespace {

// A certificate larger than this is no agent's.
constexpr std::size_t MAX_CERT_BYTES = 16384;

std::string signed_text(const std::string& device_id, const std::string& challenge) {
    return "orvane relay registration\n" + device_id + "\n" + challenge;
}

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    return out;
}

std::optional<Bytes> unbase64(const std::string& text, std::size_t limit) {
    if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > limit) return std::nullopt;
    Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding's zero bytes too.
    std::size_t size = static_cast<std::size_t>(n);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
    out.resize(size);
    return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

json prove_registration(const TlsContext& server_ctx, const std::string& device_id, const std::string& challenge) {
    X509* cert = SSL_CTX_get0_certificate(server_ctx.get());
    EVP_PKEY* key = SSL_CTX_get0_privatekey(server_ctx.get());
    if (!cert || !key) throw TlsError("the TLS configuration has no certificate and key to prove with");
    unsigned char* der = nullptr;
    const int der_size = i2d_X509(cert, &der);
    if (der_size <= 0) throw TlsError(ssl_error_text("encoding the certificate"));
    const std::string cert_text = base64(der, static_cast<std::size_t>(der_size));
    OPENSSL_free(der);

    const std::string message = signed_text(device_id, challenge);
    DigestContext md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw TlsError(ssl_error_text("signing the relay's challenge"));
    Bytes signature(size);
    if (EVP_DigestSign(md.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw TlsError(ssl_error_text("signing the relay's challenge"));
    return json{{"cert", cert_text}, {"signature", base64(signature.data(), size)}};
}

std::optional<std::string> check_registration_proof(const json& answer, const std::string& device_id,
                                                    const std::string& challenge) {
    if (!answer.is_object()) return std::nullopt;
    const auto der = unbase64(text_member(answer, "cert"), MAX_CERT_BYTES);
    const auto signature = unbase64(text_member(answer, "signature"), MAX_CERT_BYTES);
    if (!der || !signature) return std::nullopt;
    const unsigned char* p = der->data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())), X509_free);
    if (!cert || p != der->data() + der->size()) return std::nullopt;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    const std::string message = signed_text(device_id, challenge);
    DigestContext md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool good = key && md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                      EVP_DigestVerify(md.get(), signature->data(), signature->size(),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    ERR_clear_error();
    if (!good) return std::nullopt;
    return cert_fingerprint(*der);
}

}  // namespace orvane
