#include "orvane/wsrelay.h"

#include "orvane/sys_socket.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "orvane/relay_wire.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"
#include "orvane/utf8.h"

namespace orvane {

namespace {

constexpr std::size_t HANDSHAKE_PIECE = 4096;
constexpr std::size_t MAX_RESPONSE_HEAD = 65536;
constexpr std::size_t READ_PIECE = 65536;
// The largest message taken from a relay. Our peers send at most 256 KiB
// at a time; anything far beyond is a broken or hostile relay.
constexpr std::uint64_t MAX_MESSAGE = 16u << 20;
const char* USER_AGENT = "OrvaneRemote/1.0";

void random_bytes(std::uint8_t* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1) throw Error("no random bytes for the WebSocket");
}

std::string base64(const std::uint8_t* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    return out;
}

std::string latin1_to_utf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Sends the upgrade request and reads the response head; returns the bytes
// behind it.
Bytes handshake(Stream& sock, const WsUrl& url) {
    std::uint8_t nonce[16];
    random_bytes(nonce, sizeof nonce);
    const std::string host_header = url.explicit_port ? url.host + ":" + std::to_string(url.port) : url.host;
    const std::string request = "GET " + url.target + " HTTP/1.1\r\n" + "Host: " + host_header + "\r\n" +
                                "Upgrade: websocket\r\n" + "Connection: Upgrade\r\n" +
                                "Sec-WebSocket-Key: " + base64(nonce, sizeof nonce) + "\r\n" +
                                "Sec-WebSocket-Version: 13\r\n" + "User-Agent: " + USER_AGENT + "\r\n\r\n";
    sock.send_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());

    std::string data;
    std::size_t end;
    for (;;) {
        std::uint8_t piece[HANDSHAKE_PIECE];
        const std::size_t got = sock.recv_some(piece, sizeof piece);
        if (got == 0) throw ConnectionError("relay closed during handshake");
        data.append(reinterpret_cast<const char*>(piece), got);
        end = data.find("\r\n\r\n");
        if (end != std::string::npos) break;
        if (data.size() > MAX_RESPONSE_HEAD) throw ConnectionError("bad relay response");
    }
    const std::string head = data.substr(0, end);
    const std::string rest = data.substr(end + 4);
    const std::string status = latin1_to_utf8(head.substr(0, head.find("\r\n")));
    if ((status + " ").find(" 101 ") == std::string::npos) {
        const std::string body = utf8_trim(utf8_sanitize(rest));
        throw ConnectionError(body.empty() ? status : body);
    }
    return Bytes(rest.begin(), rest.end());
}

}  // namespace

WsUrl parse_ws_url(const std::string& url) {
    const auto scheme_end = url.find("://");
    std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "wss" && scheme != "ws") throw ValueError("relay URL must start with wss://");
    WsUrl out;
    out.secure = scheme == "wss";
    const std::string rest = url.substr(scheme_end + 3);
    const auto path_at = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, path_at);
    std::string target = path_at == std::string::npos ? "" : rest.substr(path_at);
    if (const auto fragment = target.find('#'); fragment != std::string::npos) target.erase(fragment);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

    std::string host = authority, port;
    if (!authority.empty() && authority.front() == '[') {  // [IPv6]:port
        const auto close = authority.find(']');
        host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host.empty()) throw ValueError("relay URL has no host");
    out.host = host;
    out.port = out.secure ? 443 : 80;
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stoi(port) > 65535)
            throw ValueError("relay URL has a bad port");
        out.port = static_cast<std::uint16_t>(std::stoi(port));
        out.explicit_port = true;
    }
    if (target.empty() || target.front() == '?') target.insert(0, "/");
    out.target = target;
    return out;
}

WebSocket::WebSocket(const std::string& url, double timeout) {
    const WsUrl u = parse_ws_url(url);
    Socket raw = Socket::connect_tcp(u.host, u.port, timeout);
    sys::set_int_option(raw.fd(), IPPROTO_TCP, TCP_NODELAY, 1);
    sys::set_int_option(raw.fd(), SOL_SOCKET, SO_KEEPALIVE, 1);
    raw.set_recv_timeout(timeout);
    raw.set_send_timeout(timeout);
    if (u.secure) {
        // The relay's certificate must chain to a trusted root and name the
        // host. The trusted roots are read for each connection, so a process
        // that runs for months sees updates of the system's list.
        sock_ = TlsConnection::connect(verifying_client_context(), std::move(raw), u.host, timeout);
    } else {
        sock_ = std::make_unique<Socket>(std::move(raw));
    }
    sock_->set_recv_timeout(timeout);
    sock_->set_send_timeout(timeout);
    buf_ = handshake(*sock_, u);
    sock_->set_recv_timeout(0);
    sock_->set_send_timeout(0);
}

WebSocket::WebSocket(std::unique_ptr<Stream> sock, Bytes rest) : sock_(std::move(sock)), buf_(std::move(rest)) {}

WebSocket::~WebSocket() = default;

Bytes ws_client_frame(std::uint8_t opcode, const std::uint8_t* data, std::size_t size, const std::uint8_t mask[4]) {
    Bytes frame;
    frame.reserve(14 + size);
    frame.push_back(static_cast<std::uint8_t>(0x80 | opcode));
    if (size < 126) {
        frame.push_back(static_cast<std::uint8_t>(0x80 | size));
    } else if (size < 65536) {
        frame.push_back(0x80 | 126);
        frame.push_back(static_cast<std::uint8_t>(size >> 8));
        frame.push_back(static_cast<std::uint8_t>(size));
    } else {
        frame.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(std::uint64_t{size} >> shift));
    }
    frame.insert(frame.end(), mask, mask + 4);
    for (std::size_t i = 0; i < size; ++i) frame.push_back(data[i] ^ mask[i % 4]);
    return frame;
}

void WebSocket::send(const std::uint8_t* data, std::size_t size, std::uint8_t opcode) {
    std::uint8_t mask[4];
    random_bytes(mask, sizeof mask);
    const Bytes frame = ws_client_frame(opcode, data, size, mask);
    std::lock_guard guard(lock_);
    sock_->send_all(frame.data(), frame.size());
}

void WebSocket::send(const std::string& text, std::optional<std::uint8_t> opcode) {
    send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), opcode.value_or(OP_TEXT));
}

void WebSocket::send(const Bytes& data, std::optional<std::uint8_t> opcode) {
    send(data.data(), data.size(), opcode.value_or(OP_BIN));
}

Bytes WebSocket::_read(std::size_t n) {
    while (buf_.size() < n) {
        const std::size_t have = buf_.size();
        buf_.resize(have + READ_PIECE);
        std::size_t got = 0;
        try {
            got = sock_->recv_some(buf_.data() + have, READ_PIECE);
        } catch (...) {
            buf_.resize(have);
            throw;
        }
        buf_.resize(have + got);
        if (got == 0) throw WSClosed("relay connection closed");
    }
    Bytes out(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

WsMessage WebSocket::recv() {
    std::optional<std::uint8_t> opcode;
    Bytes message;
    for (;;) {
        const Bytes head = _read(2);
        const bool fin = head[0] & 0x80;
        const std::uint8_t op = head[0] & 0x0F;
        const bool masked = head[1] & 0x80;
        std::uint64_t length = head[1] & 0x7F;
        if (length == 126) {
            const Bytes ext = _read(2);
            length = (std::uint64_t{ext[0]} << 8) | ext[1];
        } else if (length == 127) {
            const Bytes ext = _read(8);
            length = 0;
            for (std::uint8_t b : ext) length = (length << 8) | b;
        }
        Bytes key;
        if (masked) key = _read(4);
        if (length > MAX_MESSAGE - std::min<std::uint64_t>(message.size(), MAX_MESSAGE))
            throw ConnectionError("relay message too large");
        Bytes payload = _read(static_cast<std::size_t>(length));
        if (masked)
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= key[i % 4];

        if (op == OP_PING) {
            send(payload.data(), payload.size(), OP_PONG);
        } else if (op == OP_PONG) {
        } else if (op == OP_CLOSE) {
            const std::string reason =
                payload.size() > 2 ? utf8_sanitize(std::string(payload.begin() + 2, payload.end())) : "";
            try {
                send(payload.data(), std::min<std::size_t>(payload.size(), 2), OP_CLOSE);
            } catch (const std::exception&) {
            }
            throw WSClosed(reason.empty() ? "relay closed the connection" : reason);
        } else {
            if (op != OP_CONT) opcode = op;
            message.insert(message.end(), payload.begin(), payload.end());
            if (fin) return {opcode, std::move(message)};
        }
    }
}

json WebSocket::recv_json() {
    for (;;) {
        const WsMessage m = recv();
        if (m.opcode != OP_TEXT) continue;
        const std::string text = utf8_sanitize(std::string(m.payload.begin(), m.payload.end()));
        if (text == WS_PONG) continue;
        return parse_json(text);
    }
}

void WebSocket::close() {
    const std::uint8_t status[2] = {0x03, 0xE8};  // 1000
    try {
        send(status, sizeof status, OP_CLOSE);
    } catch (const std::exception&) {
    }
    try {
        sock_->close();
    } catch (const std::exception&) {
    }
}

}  // namespace orvane
