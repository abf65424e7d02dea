#include "orvane/relay_wire.h"

namespace orvane {

json agent_registration(const std::string& id, const std::string& key) {
    return {{"role", ROLE_AGENT}, {"id", id}, {"key", key}, {"proof", true}};
}

json viewer_request(const std::string& id, const std::string& key) {
    return {{"role", ROLE_VIEWER}, {"id", id}, {"key", key}};
}

json data_request(const std::string& token, const std::string& key) {
    return {{"role", ROLE_AGENT_DATA}, {"token", token}, {"key", key}};
}

json pong_answer() { return {{"pong", true}}; }

json connect_command(const std::string& token, const std::string& viewer) {
    return {{"cmd", CMD_CONNECT}, {"token", token}, {"viewer", viewer}};
}

json ping_command() { return {{"cmd", CMD_PING}}; }

json challenge_message(const std::string& challenge) { return {{"challenge", challenge}}; }

json accepted_reply() { return {{"ok", true}}; }

json refused_reply(const std::string& error) { return {{"ok", false}, {"error", error}}; }

Bytes relay_frame(const json& message) { return framed(MSG_RELAY, to_json(message)); }

void send_relay(Stream& sock, const json& message) { send_json(sock, MSG_RELAY, message); }

RelayReply parse_relay_reply(const json& reply) {
    RelayReply out;
    if (!reply.is_object()) return out;
    out.ok = reply.value("ok", json(false)) == true;
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_string()) out.error = error->get<std::string>();
    return out;
}

std::optional<RelayCommand> parse_relay_command(const json& message) {
    if (!message.is_object()) return std::nullopt;
    return RelayCommand{text_member(message, "cmd"), text_member(message, "token"), text_member(message, "viewer")};
}

std::optional<std::string> relay_challenge(const json& reply) {
    const auto it = reply.is_object() ? reply.find("challenge") : reply.end();
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace orvane
