// The password answer bound to its TLS connection.
//
// A viewer that can bind offers BOUND_AUTH_PROTOCOL through ALPN and an
// agent that can selects it. Once it is selected, the password digest covers
// the nonce followed by a value both ends export from the TLS session, so a
// go-between that runs one TLS connection to the viewer and another to the
// agent cannot pass an answer from one to the other. An end without it
// leaves ALPN empty, and both ends keep the digest of the nonce alone.
#pragma once

#include <cstddef>

#include "orvane/stream.h"
#include "orvane/tls.h"

namespace orvane {

inline constexpr const char* BOUND_AUTH_PROTOCOL = "orvane-bound-auth/1";
inline constexpr const char* BOUND_AUTH_LABEL = "EXPORTER-orvane-auth";
inline constexpr std::size_t BOUND_AUTH_SIZE = 32;

// Client contexts: offer the protocol in every ClientHello. Throws TlsError.
void offer_bound_auth(const TlsContext& ctx);

// Server contexts: select the protocol when the client offers it; a client
// that offers other protocols or none is served without ALPN.
void select_bound_auth(const TlsContext& ctx);

// What the password digest covers after the nonce on this connection: the
// exported value when both ends agreed on bound answers, else nothing.
Bytes channel_binding(const Stream& conn);

}  // namespace orvane
