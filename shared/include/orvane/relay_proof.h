// An agent's proof, for a relay, that it holds the private key of the
// certificate its viewers see: it signs the relay's fresh challenge together
// with its device ID. The relay binds the ID to that certificate's
// fingerprint the first time and refuses any other certificate for it later.
//
//   agent ── register (announcing "proof") ─────────▶ relay
//   agent ◀─ {"challenge": 32 hex digits} ───────────  relay
//   agent ── {"cert": base64 DER, "signature": base64} ▶ relay
//   agent ◀─ {"ok": true} or {"ok": false, "error"} ──  relay
#pragma once

#include <optional>
#include <string>

#include "orvane/json_text.h"
#include "orvane/tls.h"

namespace orvane {

// The agent's answer to `challenge`, signed with the key of `server_ctx`
// (the agent's own TLS configuration). Throws TlsError when the
// configuration has no certificate or key.
json prove_registration(const TlsContext& server_ctx, const std::string& device_id, const std::string& challenge);

// The certificate's fingerprint (cert_fingerprint) when `answer` is a good
// proof for this ID and challenge; nullopt for anything else.
std::optional<std::string> check_registration_proof(const json& answer, const std::string& device_id,
                                                    const std::string& challenge);

}  // namespace orvane
