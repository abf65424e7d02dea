// Trusted roots that OpenSSL's default paths do not cover: on Windows they
// live in the system's certificate store, not in files. Nothing to add on
// Linux, where the default paths are the system's list.
#pragma once

struct ssl_ctx_st;  // SSL_CTX

namespace orvane::sys {

#ifdef _WIN32
// Adds the certificates of the system's ROOT store to the context's trusted
// store; best effort (win32/sys_tls_win32.cpp).
void add_system_roots(ssl_ctx_st* ctx);
#else
inline void add_system_roots(ssl_ctx_st*) {}
#endif

}  // namespace orvane::sys
