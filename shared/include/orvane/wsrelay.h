// The WebSocket relay client: a minimal RFC 6455 client (`WebSocket`), and
// `bridge`, which turns an open WebSocket into a local stream socket so the
// end-to-end TLS and framing run over the relay unchanged. The viewer's
// relay functions (url_for, viewer_connect, lookup, try_direct) are in
// relay_client.h.
//
// Threads: one thread reads a WebSocket (recv, recv_json, _read; `buf` is
// its own); any number send (send, close, pong answers), each frame whole
// under the send lock. bridge() starts two threads that belong to the
// socket it returns, joined when that socket is destroyed:
//
//   caller ⇄ A ═ socket pair ═ B ──up──▶ binary messages ──▶ relay
//                               B ◀─down── binary messages ◀── relay
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orvane/errors.h"
#include "orvane/json_text.h"
#include "orvane/net.h"
#include "orvane/stream.h"

namespace orvane {

inline constexpr std::uint8_t OP_CONT = 0;
inline constexpr std::uint8_t OP_TEXT = 1;
inline constexpr std::uint8_t OP_BIN = 2;
inline constexpr std::uint8_t OP_CLOSE = 8;
inline constexpr std::uint8_t OP_PING = 9;
inline constexpr std::uint8_t OP_PONG = 10;

// The relay ended the WebSocket; the text says why.
class WSClosed : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

// One complete data message. `opcode` is empty for a message that began
// with a continuation frame.
struct WsMessage {
    std::optional<std::uint8_t> opcode;
    Bytes payload;
};

// The parts of a ws:// or wss:// URL the handshake needs.
struct WsUrl {
    bool secure = false;
    std::string host;           // lower-cased
    std::uint16_t port = 0;     // the URL's, else 443 / 80
    bool explicit_port = false;
    std::string target;         // path ("/" when empty) and "?query"
};
// Throws ValueError "relay URL must start with wss://" for another scheme.
WsUrl parse_ws_url(const std::string& url);

class WebSocket {
public:
    // Connects and completes the opening handshake, or throws.
    explicit WebSocket(const std::string& url, double timeout = 15);
    // Wraps a stream whose handshake is done; `rest` holds bytes already
    // received behind the response head. For tests and the bridge.
    WebSocket(std::unique_ptr<Stream> sock, Bytes rest);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Text goes out as OP_TEXT, bytes as OP_BIN, unless an opcode is given.
    void send(const std::string& text, std::optional<std::uint8_t> opcode = std::nullopt);
    void send(const Bytes& data, std::optional<std::uint8_t> opcode = std::nullopt);
    void send(const std::uint8_t* data, std::size_t size, std::uint8_t opcode);

    // The next complete data message; answers pings and handles close on
    // the way. Throws WSClosed when the relay ends the connection.
    WsMessage recv();
    // The next text message as JSON, skipping binary messages and the text
    // "pong". Throws ValueError when the text is not JSON.
    json recv_json();
    // Sends a close frame with status 1000 and closes the socket; errors
    // are ignored. The relay's echo is not awaited.
    void close();

    // Exactly n bytes. Throws WSClosed "relay connection closed" at the end
    // of the stream.
    Bytes _read(std::size_t n);

    Stream& sock() { return *sock_; }

private:
    std::unique_ptr<Stream> sock_;
    std::mutex lock_;  // one whole frame per holder
    Bytes buf_;        // received, not yet consumed (reader only)
};

// A frame as the client sends it: FIN, opcode, MASK, the length in its
// shortest form, `mask`, then the masked payload.
Bytes ws_client_frame(std::uint8_t opcode, const std::uint8_t* data, std::size_t size,
                      const std::uint8_t mask[4]);

// A local stream socket joined to the WebSocket by two threads; the caller
// owns it, and with it the threads. Closing it closes the WebSocket with
// status 1000; the relay ending the WebSocket ends the stream. Destroying
// it joins both threads, after at most a few seconds for a relay that
// takes nothing more.
Socket bridge(std::shared_ptr<WebSocket> ws);

// Bridge threads still running: 0 once every bridged socket is destroyed.
int bridge_threads_running();

}  // namespace orvane
