// The agent's self-signed TLS identity, the server and client TLS
// configurations, and certificate fingerprints in their one text form:
// 32 uppercase hexadecimal pairs of the SHA-256 of the DER certificate,
// joined by ":".
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "orvane/errors.h"
#include "orvane/stream.h"
#include "orvane/tls.h"

namespace orvane {

inline constexpr const char* DEFAULT_CERT_NAME = "OrvaneRemoteAgent";

// What TLS 1.2 may negotiate: ephemeral elliptic-curve key exchange (forward
// secrecy) with AEAD ciphers only. TLS 1.3's own suites are all of that kind.
inline constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Makes sure both files exist. When either is missing, a new RSA-2048 key
// and self-signed certificate replace both (the key file is PKCS#1 PEM,
// owner read/write only). Existing files are not read. Throws FileError when
// a file cannot be written. Returns the two paths unchanged.
std::pair<std::filesystem::path, std::filesystem::path> ensure_cert(
    const std::filesystem::path& cert_path, const std::filesystem::path& key_path,
    const std::string& common_name = DEFAULT_CERT_NAME);

// TLS 1.2+ server configuration with the certificate and key from the two
// files. Throws TlsError when they cannot be loaded or do not match.
TlsContext server_context(const std::filesystem::path& cert_path,
                          const std::filesystem::path& key_path);

// TLS 1.2+ client configuration that accepts any server certificate: trust
// is decided by the caller from the certificate's fingerprint.
TlsContext client_context();

// TLS 1.2+ client configuration for web servers (the WebSocket relay): the
// certificate must chain to a trusted root and carry the name connected to.
TlsContext verifying_client_context();

std::string cert_fingerprint(const Bytes& der);

// Fingerprint of the first PEM certificate in the file. Throws FileError
// when it cannot be read and TlsError when it holds no certificate.
std::string fingerprint_of_cert_file(const std::filesystem::path& cert_path);

}  // namespace orvane
