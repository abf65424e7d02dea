// Fuzzes the agent's reading of a viewer's answer to the nonce: the
// classification and, for access requests, the requester text.
#include <cstddef>
#include <cstdint>

#include "orvane/agent/connection.h"
#include "orvane/protocol.h"
#include "orvane/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const orvane::Bytes payload(data, data + size);
    const orvane::Answer answer = orvane::classify_answer(payload);
    if (answer.kind == orvane::AnswerKind::request) {
        const orvane::Bytes body(payload.begin() + 4, payload.end());
        try {
            const std::string who = orvane::agent::requester_of(body);
            if (orvane::utf8_length(who) > orvane::agent::REQUESTER_MAX_CHARS) __builtin_trap();
        } catch (const orvane::ValueError&) {
        }
    }
    return 0;
}
