// The session protocol's wire forms, shared by agent and viewer: the
// handshake answer and its classification, the session info and rejection
// texts, the picture message headers and the input event kinds.
//
// Handshake:  agent ── MSG_AUTH nonce (32 bytes) ──▶ viewer
//             agent ◀── MSG_AUTH answer ──────────── viewer   "TKT:"+ticket | digest | "REQ:"+{"from"}
//             agent ── MSG_INFO session info or {"ok": false, "error"} ──▶ viewer
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json_text.h"
#include "orvane/monitors.h"

namespace orvane {

inline constexpr std::size_t NONCE_SIZE = 32;
inline constexpr std::size_t TICKET_HEX_LENGTH = 48;
inline constexpr std::string_view ANSWER_REQUEST_PREFIX = "REQ:";
inline constexpr std::string_view ANSWER_TICKET_PREFIX = "TKT:";

// ---- Rejection and failure texts -------------------------------------------

inline constexpr const char* ERR_ACCESS_REJECTED = "access was rejected";
inline constexpr const char* ERR_SESSION_EXPIRED = "session expired";
inline constexpr const char* ERR_WRONG_PASSWORD = "wrong password";
inline constexpr const char* ERR_UNATTENDED_OFF =
    "unattended access is off; leave password empty to request access";
inline constexpr const char* ERR_REJECTED = "rejected";
inline constexpr const char* ERR_UNEXPECTED_REPLY = "unexpected reply from agent";
std::string err_locked_out(long seconds_left);  // "locked out, retry in {N}s"
std::string err_could_not_open_session(unsigned long session_id);

// The requester text shown when a request's JSON is unreadable.
inline constexpr const char* UNKNOWN_REQUESTER = "?";

// ---- The viewer's answer to the nonce ---------------------------------------

enum class AnswerKind { request, ticket, digest };

struct Answer {
    AnswerKind kind = AnswerKind::digest;
    std::string from;    // request: the requester, "?" when unreadable
    std::string ticket;  // ticket: the text after "TKT:"
    Bytes digest;        // digest: the whole payload
};

// Checks "REQ:" first, then "TKT:"; everything else is a digest.
Answer classify_answer(const Bytes& payload);

Bytes make_request_answer(const std::string& from);
Bytes make_ticket_answer(const std::string& ticket);
// `channel`: see auth_digest.
Bytes make_digest_answer(std::string_view password, const Bytes& nonce, const Bytes& channel = {});

// "{user} @ {host}" with user from USERNAME on Windows and USER elsewhere
// (else "user").
std::string requester_text(const std::string& host_name);

// ---- Picture codecs ---------------------------------------------------------

// JPEG is the protocol's own codec, always there on both ends. Every other
// codec is an extension: the agent announces it in the session info's
// "features" under its name, and the viewer asks for it only then.
enum class Codec { jpeg, h264, lossless };

struct CodecName {
    Codec codec;
    const char* name;  // the settings' "codec" value, and the feature's name when announced
    bool announced;    // offered through "features"
};

// The one table of codec names, in the order a viewer prefers them.
inline constexpr std::array<CodecName, 3> CODECS{{
    {Codec::h264, "h264", true},
    {Codec::lossless, "lossless", true},
    {Codec::jpeg, "jpeg", false},
}};

constexpr const char* codec_name(Codec codec) {
    for (const CodecName& row : CODECS)
        if (row.codec == codec) return row.name;
    return "jpeg";  // every Codec has a row
}

// Exact names only; an unknown or empty name is JPEG.
constexpr Codec parse_codec(std::string_view name) {
    for (const CodecName& row : CODECS)
        if (name == row.name) return row.codec;
    return Codec::jpeg;
}

// Whether one end can encode or decode a codec.
using CodecSupport = std::function<bool(Codec)>;

// The agent's side: the names of the announced codecs it supports, in
// table order, for the session info's "features".
std::vector<std::string> codec_features(const CodecSupport& supported);

// ---- Session info -----------------------------------------------------------

inline constexpr const char* FEATURE_CLIP = "clip";
inline constexpr const char* FEATURE_FILES = "files";
inline constexpr const char* FEATURE_H264 = codec_name(Codec::h264);
// The agent can send changed rectangles (MSG_RECT) over its H.264 pictures;
// a viewer that composes them says so with the settings key below.
inline constexpr const char* FEATURE_VIDEO_RECTS = "video-rects";
inline constexpr const char* SETTING_VIDEO_RECTS = "video_rects";
inline constexpr const char* FEATURE_LOSSLESS = codec_name(Codec::lossless);

struct SessionInfo {
    int w = 1920;
    int h = 1080;
    std::string name;
    std::string ticket;
    std::vector<std::string> features;
    std::vector<MonitorEntry> monitors;  // extension "monitors"; empty without it
    std::string fingerprint;  // the viewer's local copy only; never sent

    bool has_feature(std::string_view feature) const;
};

// The viewer's side: the first codec of the table that the agent offers
// (JPEG always, the others when announced) and `supported` holds for;
// JPEG when there is none.
Codec choose_codec(const SessionInfo& info, const CodecSupport& supported);
// Whether the agent offers `codec` (JPEG always, the others when announced).
bool offers_codec(const SessionInfo& info, Codec codec);

// The admission object: {"ok": true, "w", "h", "name", "ticket", "features"},
// and "monitors" when there are any.
json session_info_json(const SessionInfo& info);
json rejection_json(const std::string& error);

// The viewer's reading of the MSG_INFO reply: throws ConnectionError with
// the "error" text ("rejected" when missing) unless "ok" is true; "w"/"h"
// default to 1920/1080 and "name" to `dialled_host`.
SessionInfo parse_session_info(const json& reply, const std::string& dialled_host);

// The viewer's reading of the first message after TLS: returns the nonce, or
// throws with the rejection text (MSG_INFO) or "unexpected reply from agent".
Bytes expect_nonce(const Message& first);

// ---- Picture messages -------------------------------------------------------

inline constexpr std::size_t RECT_HEADER_SIZE = 8;
inline constexpr std::size_t VIDEO_HEADER_SIZE = 4;

struct RectHeader {
    std::uint16_t x = 0, y = 0;
    std::uint16_t picture_w = 0, picture_h = 0;
};

// Writes the 8 header bytes at `out`.
void write_rect_header(std::uint8_t* out, const RectHeader& header);
// header + JPEG bytes in one payload
Bytes make_rect_payload(const RectHeader& header, const std::uint8_t* jpeg, std::size_t size);
// Throws ValueError for a payload shorter than the header.
RectHeader parse_rect_header(const Bytes& payload);

struct VideoHeader {
    std::uint16_t w = 0, h = 0;
};
Bytes make_video_payload(const VideoHeader& header, const std::uint8_t* packet, std::size_t size);
VideoHeader parse_video_header(const Bytes& payload);

// ---- Input events -----------------------------------------------------------

enum class InputKind { move, down, up, wheel, kdown, kup, release_all, ack, settings, key_frame, ls, get, unknown };

InputKind input_kind(const json& event);
const char* input_kind_name(InputKind kind);

json ev_move(double x, double y);
json ev_button(bool down, double x, double y, int button);
json ev_wheel(int delta);
json ev_key(bool down, int vk);
json ev_simple(InputKind kind);  // release_all, ack, key_frame
json ev_settings(int quality, double scale, int fps, bool sharp, const std::string& codec);
// The same with "video_rects": true, for an agent that announced "video-rects".
json ev_settings_with_rects(int quality, double scale, int fps, bool sharp, const std::string& codec);
json ev_ls(const std::string& path);
json ev_get(const std::vector<std::string>& paths);

}  // namespace orvane
