// The Windows ROOT store as trusted roots of an OpenSSL context.
#include "sys_tls.h"

// wincrypt.h before OpenSSL, whose headers undo its X509_NAME and like macros.
#include "orvane/sys_win32.h"
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace orvane::sys {

void add_system_roots(ssl_ctx_st* ctx) {
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    X509_STORE* trusted = SSL_CTX_get_cert_store(ctx);
    for (PCCERT_CONTEXT c = nullptr; (c = ::CertEnumCertificatesInStore(store, c)) != nullptr;) {
        const unsigned char* der = c->pbCertEncoded;
        X509* cert = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
        if (!cert) continue;
        X509_STORE_add_cert(trusted, cert);  // refuses a duplicate, harmlessly
        X509_free(cert);
    }
    ::CertCloseStore(store, 0);
    ERR_clear_error();  // those refusals and any certificate OpenSSL could not read
}

}  // namespace orvane::sys
