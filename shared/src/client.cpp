#include "orvane/client.h"

#include "orvane/sys_socket.h"

#include <fstream>
#include <sstream>

#include "orvane/bound_auth.h"
#include "orvane/text_file.h"
#include "orvane/tlsutil.h"

namespace orvane {

using ordered = nlohmann::ordered_json;

ordered PinStore::_load_pins() const {
    const auto text = read_small_file(file_);
    if (!text) return ordered::object();
    try {
        ordered pins = ordered::parse(*text);
        if (pins.is_object()) return pins;
    } catch (const std::exception&) {
        // malformed: an empty store
    }
    return ordered::object();
}

std::optional<std::string> PinStore::pin_of(const std::string& key) const {
    const ordered pins = _load_pins();
    const auto it = pins.find(key);
    if (it == pins.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void PinStore::_save_pin(const std::string& key, const std::string& fingerprint) const {
    ordered pins = _load_pins();
    pins[key] = fingerprint;
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    if (out) out << pins.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string fingerprint_warning(const std::string& label, const std::string& pinned, const std::string& got) {
    return "The identity of " + label + " has changed!\n\nExpected:\n" + pinned + "\n\nGot:\n" + got +
           "\n\nThis could mean someone is intercepting the connection, or the agent was reinstalled. "
           "If you are sure it is safe, remove the saved identity and reconnect.";
}

std::string local_host_name() {
    const std::string name = sys::host_name();
    return name.empty() ? "localhost" : name;
}

namespace {

// Offers password answers bound to the connection. Never destroyed: a
// reconnecting thread may still use it while the program ends.
const TlsContext& shared_client_context() {
    static const TlsContext* ctx = [] {
        auto* made = new TlsContext(client_context());
        offer_bound_auth(*made);
        return made;
    }();
    return *ctx;
}

Bytes choose_answer(const Credentials& credentials, const Bytes& nonce, const Bytes& channel) {
    if (credentials.ticket) return make_ticket_answer(*credentials.ticket);
    if (!credentials.password.empty()) return make_digest_answer(credentials.password, nonce, channel);
    return make_request_answer(requester_text(local_host_name()));
}

}  // namespace

ClientConnection _finish(Socket raw, const PinStore& pins, const std::string& pin_key, const std::string& label,
                         const Credentials& credentials, const ConfirmFingerprint& confirm,
                         const std::string& dialled, const std::optional<std::string>& vouched) {
    sys::set_int_option(raw.fd(), IPPROTO_TCP, TCP_NODELAY, 1);
    const double limit = raw.recv_timeout();

    std::unique_ptr<TlsConnection> conn =
        TlsConnection::connect(shared_client_context(), std::move(raw), CLIENT_SERVER_NAME, limit);
    conn->set_recv_timeout(limit);
    conn->set_send_timeout(limit);

    const std::string fingerprint = cert_fingerprint(conn->peer_certificate_der());
    if (vouched && *vouched != fingerprint) {
        conn->close();
        throw FingerprintMismatch(fingerprint_warning(label, *vouched, fingerprint));
    }
    if (const auto pinned = pins.pin_of(pin_key)) {
        if (*pinned != fingerprint) {
            conn->close();
            throw FingerprintMismatch(fingerprint_warning(label, *pinned, fingerprint));
        }
    } else {
        if (confirm && !confirm(label, fingerprint)) {
            conn->close();
            throw ConnectionError(ERR_CANCELLED_BY_USER);
        }
        // Stored before authentication, so it stays when the login fails.
        pins._save_pin(pin_key, fingerprint);
    }

    // Every failure from here closes the connection with `conn`.
    const Bytes nonce = expect_nonce(recv_msg(*conn));
    const Bytes answer = choose_answer(credentials, nonce, channel_binding(*conn));
    send_msg(*conn, MSG_AUTH, answer);
    if (!credentials.ticket && credentials.password.empty()) conn->set_recv_timeout(ACCESS_REQUEST_TIMEOUT);

    // The reply's type is not looked at; its payload must be the info object.
    const Message reply = recv_msg(*conn);
    ClientConnection result;
    result.info = parse_session_info(parse_json(reply.payload.data(), reply.payload.size()), dialled);
    result.info.fingerprint = fingerprint;
    conn->set_recv_timeout(0);
    conn->set_send_timeout(0);
    result.conn = std::move(conn);
    return result;
}

ClientConnection connect(const PinStore& pins, const std::string& host, const Credentials& credentials,
                         std::uint16_t port, const ConfirmFingerprint& confirm) {
    Socket raw = Socket::connect_tcp(host, port, CONNECT_TIMEOUT);
    raw.set_recv_timeout(CONNECT_TIMEOUT);
    raw.set_send_timeout(CONNECT_TIMEOUT);
    return _finish(std::move(raw), pins, host + ":" + std::to_string(port), host, credentials, confirm, host);
}

}  // namespace orvane
