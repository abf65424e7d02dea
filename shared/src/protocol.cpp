#include "orvane/protocol.h"

#include <algorithm>
#include <cstdlib>

#include "orvane/auth_digest.h"

namespace orvane {

namespace {

bool starts_with(const Bytes& payload, std::string_view prefix) {
    return payload.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), payload.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

Bytes concat(std::string_view prefix, std::string_view rest) {
    Bytes out(prefix.begin(), prefix.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

void put_u16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t get_u16(const Bytes& in, std::size_t at) {
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

struct KindName {
    InputKind kind;
    const char* name;
};
constexpr KindName KIND_NAMES[] = {
    {InputKind::move, "move"},       {InputKind::down, "down"},
    {InputKind::up, "up"},           {InputKind::wheel, "wheel"},
    {InputKind::kdown, "kdown"},     {InputKind::kup, "kup"},
    {InputKind::release_all, "release_all"}, {InputKind::ack, "ack"},
    {InputKind::settings, "settings"}, {InputKind::key_frame, "key"},
    {InputKind::ls, "ls"},           {InputKind::get, "get"},
};

}  // namespace

std::string err_locked_out(long seconds_left) {
    return "locked out, retry in " + std::to_string(seconds_left) + "s";
}

std::string err_could_not_open_session(unsigned long session_id) {
    return "could not open session " + std::to_string(session_id);
}

Answer classify_answer(const Bytes& payload) {
    Answer answer;
    if (starts_with(payload, ANSWER_REQUEST_PREFIX)) {
        answer.kind = AnswerKind::request;
        answer.from = UNKNOWN_REQUESTER;
        try {
            const json body = parse_json(payload.data() + ANSWER_REQUEST_PREFIX.size(),
                                         payload.size() - ANSWER_REQUEST_PREFIX.size());
            if (body.is_object() && body.contains("from") && body["from"].is_string())
                answer.from = body["from"].get<std::string>();
        } catch (const ValueError&) {
            // A broken request still asks; the person just sees "?".
        }
    } else if (starts_with(payload, ANSWER_TICKET_PREFIX)) {
        answer.kind = AnswerKind::ticket;
        answer.ticket.assign(payload.begin() + ANSWER_TICKET_PREFIX.size(), payload.end());
    } else {
        answer.kind = AnswerKind::digest;
        answer.digest = payload;
    }
    return answer;
}

Bytes make_request_answer(const std::string& from) {
    return concat(ANSWER_REQUEST_PREFIX, to_json(json{{"from", from}}));
}

Bytes make_ticket_answer(const std::string& ticket) { return concat(ANSWER_TICKET_PREFIX, ticket); }

Bytes make_digest_answer(std::string_view password, const Bytes& nonce, const Bytes& channel) {
    const auto digest = auth_digest(password, nonce, channel);
    return Bytes(digest.begin(), digest.end());
}

std::string requester_text(const std::string& host_name) {
#ifdef _WIN32
    const char* user = std::getenv("USERNAME");
#else
    const char* user = std::getenv("USER");
#endif
    return std::string(user && *user ? user : "user") + " @ " + host_name;
}

std::vector<std::string> codec_features(const CodecSupport& supported) {
    std::vector<std::string> names;
    for (const CodecName& row : CODECS)
        if (row.announced && supported(row.codec)) names.emplace_back(row.name);
    return names;
}

bool SessionInfo::has_feature(std::string_view feature) const {
    return std::find(features.begin(), features.end(), feature) != features.end();
}

Codec choose_codec(const SessionInfo& info, const CodecSupport& supported) {
    for (const CodecName& row : CODECS)
        if (offers_codec(info, row.codec) && supported(row.codec)) return row.codec;
    return Codec::jpeg;
}

bool offers_codec(const SessionInfo& info, Codec codec) {
    for (const CodecName& row : CODECS)
        if (row.codec == codec) return !row.announced || info.has_feature(row.name);
    return false;
}

json session_info_json(const SessionInfo& info) {
    json out{{"ok", true},          {"w", info.w},           {"h", info.h},
             {"name", info.name},   {"ticket", info.ticket}, {"features", info.features}};
    if (!info.monitors.empty()) out["monitors"] = monitors_json(info.monitors);
    return out;
}

json rejection_json(const std::string& error) { return json{{"ok", false}, {"error", error}}; }

SessionInfo parse_session_info(const json& reply, const std::string& dialled_host) {
    const bool ok = reply.is_object() && reply.contains("ok") && reply["ok"] == true;
    if (!ok) {
        std::string error = ERR_REJECTED;
        if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
            error = reply["error"].get<std::string>();
        throw ConnectionError(error);
    }
    SessionInfo info;
    // A size that is no picture side (not a whole number, 0, above 16 bits)
    // counts as missing.
    auto int_or = [&](const char* key, int fallback) {
        const auto v = reply.find(key);
        if (v == reply.end() || !v->is_number_integer()) return fallback;
        const auto n = v->get<long long>();
        return n >= 1 && n <= 65535 ? static_cast<int>(n) : fallback;
    };
    info.w = int_or("w", 1920);
    info.h = int_or("h", 1080);
    info.name = reply.contains("name") && reply["name"].is_string() ? reply["name"].get<std::string>()
                                                                   : dialled_host;
    if (reply.contains("ticket") && reply["ticket"].is_string())
        info.ticket = reply["ticket"].get<std::string>();
    if (reply.contains("features") && reply["features"].is_array())
        for (const auto& f : reply["features"])
            if (f.is_string()) info.features.push_back(f.get<std::string>());
    if (const auto monitors = reply.find("monitors"); monitors != reply.end() && info.has_feature(FEATURE_MONITORS))
        info.monitors = parse_monitors(*monitors);
    return info;
}

Bytes expect_nonce(const Message& first) {
    if (first.type == MSG_INFO) {
        // A lock-out arrives this way: its "error" text, else "rejected".
        std::string error = ERR_REJECTED;
        try {
            const json reply = parse_json(first.payload.data(), first.payload.size());
            if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
                error = reply["error"].get<std::string>();
        } catch (const ValueError&) {
        }
        throw ConnectionError(error);
    }
    if (first.type != MSG_AUTH) throw ConnectionError(ERR_UNEXPECTED_REPLY);
    return first.payload;
}

void write_rect_header(std::uint8_t* out, const RectHeader& header) {
    put_u16(out, header.x);
    put_u16(out + 2, header.y);
    put_u16(out + 4, header.picture_w);
    put_u16(out + 6, header.picture_h);
}

Bytes make_rect_payload(const RectHeader& header, const std::uint8_t* jpeg, std::size_t size) {
    Bytes out(RECT_HEADER_SIZE + size);
    write_rect_header(out.data(), header);
    std::copy(jpeg, jpeg + size, out.begin() + RECT_HEADER_SIZE);
    return out;
}

RectHeader parse_rect_header(const Bytes& payload) {
    if (payload.size() < RECT_HEADER_SIZE) throw ValueError("rectangle message too short");
    return {get_u16(payload, 0), get_u16(payload, 2), get_u16(payload, 4), get_u16(payload, 6)};
}

Bytes make_video_payload(const VideoHeader& header, const std::uint8_t* packet, std::size_t size) {
    Bytes out(VIDEO_HEADER_SIZE + size);
    put_u16(out.data(), header.w);
    put_u16(out.data() + 2, header.h);
    std::copy(packet, packet + size, out.begin() + VIDEO_HEADER_SIZE);
    return out;
}

VideoHeader parse_video_header(const Bytes& payload) {
    if (payload.size() < VIDEO_HEADER_SIZE) throw ValueError("video message too short");
    return {get_u16(payload, 0), get_u16(payload, 2)};
}

InputKind input_kind(const json& event) {
    if (!event.is_object()) return InputKind::unknown;
    const auto t = event.find("t");
    if (t == event.end() || !t->is_string()) return InputKind::unknown;
    const std::string& name = t->get_ref<const std::string&>();
    for (const auto& k : KIND_NAMES)
        if (name == k.name) return k.kind;
    return InputKind::unknown;
}

const char* input_kind_name(InputKind kind) {
    for (const auto& k : KIND_NAMES)
        if (k.kind == kind) return k.name;
    return "";
}

json ev_move(double x, double y) { return json{{"t", "move"}, {"x", x}, {"y", y}}; }

json ev_button(bool down, double x, double y, int button) {
    return json{{"t", down ? "down" : "up"}, {"x", x}, {"y", y}, {"b", button}};
}

json ev_wheel(int delta) { return json{{"t", "wheel"}, {"d", delta}}; }

json ev_key(bool down, int vk) { return json{{"t", down ? "kdown" : "kup"}, {"vk", vk}}; }

json ev_simple(InputKind kind) { return json{{"t", input_kind_name(kind)}}; }

json ev_settings(int quality, double scale, int fps, bool sharp, const std::string& codec) {
    return json{{"t", "settings"}, {"quality", quality}, {"scale", scale},
                {"fps", fps},      {"sharp", sharp},     {"codec", codec}};
}

json ev_settings_with_rects(int quality, double scale, int fps, bool sharp, const std::string& codec) {
    json event = ev_settings(quality, scale, fps, sharp, codec);
    event[SETTING_VIDEO_RECTS] = true;
    return event;
}

json ev_ls(const std::string& path) { return json{{"t", "ls"}, {"path", path}}; }

json ev_get(const std::vector<std::string>& paths) { return json{{"t", "get"}, {"paths", paths}}; }

}  // namespace orvane
