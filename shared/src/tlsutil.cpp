#include "orvane/tlsutil.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "orvane/errors.h"
#include "sys_file.h"
#include "sys_tls.h"

namespace orvane {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void free_bio(BIO* b) { BIO_free_all(b); }
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, free_bio>>;

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(len));
}

// A random serial of at most 159 bits: positive, non-zero, and at most 20
// octets once DER-encoded.
BnPtr random_serial() {
    BnPtr bn(BN_new());
    do {
        if (!BN_rand(bn.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY))
            throw TlsError(ssl_error_text("serial number"));
    } while (BN_is_zero(bn.get()));
    return bn;
}

X509Ptr make_certificate(EVP_PKEY* key, const std::string& common_name) {
    X509Ptr cert(X509_new());
    if (!cert) throw TlsError(ssl_error_text("X509_new"));
    X509_set_version(cert.get(), X509_VERSION_3);

    BnPtr serial = random_serial();
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));

    // "now" is taken once so both bounds derive from the same instant.
    time_t now = std::time(nullptr);
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), -1, 0, &now);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 3650, 0, &now);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);

    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:FALSE"));
    if (!ext || !X509_add_ext(cert.get(), ext.get(), -1))
        throw TlsError(ssl_error_text("basic constraints"));

    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) throw TlsError(ssl_error_text("X509_sign"));
    return cert;
}

TlsContext make_context(const SSL_METHOD* method) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (!ctx) throw TlsError(ssl_error_text("SSL_CTX_new"));
    TlsContext owned(ctx);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(ctx, TLS12_CIPHERS) != 1) throw TlsError(ssl_error_text("cipher list"));
    // A peer that drops the TCP stream without close_notify simply ends the
    // connection, and renegotiation is never needed by this protocol.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    return owned;
}

}  // namespace

std::pair<std::filesystem::path, std::filesystem::path> ensure_cert(
    const std::filesystem::path& cert_path, const std::filesystem::path& key_path,
    const std::string& common_name) {
    std::error_code ec;
    if (std::filesystem::exists(cert_path, ec) && std::filesystem::exists(key_path, ec))
        return {cert_path, key_path};

    PkeyPtr key(EVP_RSA_gen(2048));  // public exponent 65537
    if (!key) throw TlsError(ssl_error_text("RSA key generation"));
    X509Ptr cert = make_certificate(key.get(), common_name);

    // The traditional form of an RSA key is PKCS#1 ("RSA PRIVATE KEY").
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey_traditional(key_bio.get(), key.get(), nullptr, nullptr, 0,
                                              nullptr, nullptr))
        throw TlsError(ssl_error_text("key PEM"));
    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(cert_bio.get(), cert.get())) throw TlsError(ssl_error_text("cert PEM"));

    // The key file is created owner-only, and narrowed again in case it
    // existed with wider rights; a failure to narrow is not fatal.
    sys::write_text_file(key_path, bio_text(key_bio.get()), true);
    sys::write_text_file(cert_path, bio_text(cert_bio.get()), false);
    return {cert_path, key_path};
}

TlsContext server_context(const std::filesystem::path& cert_path,
                          const std::filesystem::path& key_path) {
    TlsContext ctx = make_context(TLS_server_method());
    // OpenSSL takes file names as UTF-8 on Windows, as libstdc++'s string() gives them.
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_path.string().c_str()) != 1)
        throw TlsError(ssl_error_text("cannot load certificate " + cert_path.string()));
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_path.string().c_str(), SSL_FILETYPE_PEM) != 1)
        throw TlsError(ssl_error_text("cannot load key " + key_path.string()));
    if (SSL_CTX_check_private_key(ctx.get()) != 1)
        throw TlsError(ssl_error_text("certificate and key do not match"));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
}

TlsContext client_context() {
    TlsContext ctx = make_context(TLS_client_method());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
}

TlsContext verifying_client_context() {
    TlsContext ctx = make_context(TLS_client_method());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // The system's trusted roots, or SSL_CERT_FILE / SSL_CERT_DIR when set.
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) throw TlsError(ssl_error_text("trusted roots"));
    sys::add_system_roots(ctx.get());
    return ctx;
}

std::string cert_fingerprint(const Bytes& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    static const std::uint8_t empty[1] = {0};
    if (!EVP_Digest(der.empty() ? empty : der.data(), der.size(), digest, &len, EVP_sha256(),
                    nullptr))
        throw TlsError(ssl_error_text("SHA-256"));
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(len * 3);
    for (unsigned int i = 0; i < len; ++i) {
        if (i) text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

std::string fingerprint_of_cert_file(const std::filesystem::path& cert_path) {
    std::ifstream in(cert_path, std::ios::binary);
    if (!in) throw FileError(cert_path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) throw TlsError(ssl_error_text("no certificate in " + cert_path.string()));
    const int len = i2d_X509(cert.get(), nullptr);
    if (len <= 0) throw TlsError(ssl_error_text("DER encoding"));
    Bytes der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(cert.get(), &p);
    return cert_fingerprint(der);
}

}  // namespace orvane
