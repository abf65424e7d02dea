// A connection admitted into another session is served there by a helper:
// a copy of this program started in that session, which runs an ordinary
// session on its connection to this one. TLS, authentication and tickets
// stay here; the bytes are copied.
//
// The helper's connection is one end of a socket pair that it inherits
// where the system allows (Linux): no other program can reach it. Elsewhere
// (Windows) the helper connects back over loopback and both sides prove that
// they know a one-time token without showing it; a program that connects
// first, or answers in this program's place, is closed. A helper is ended
// when its session fails before the bytes flow.
//
//   connection thread: launch ─ [accept proof] ─ forward info ─ wait (keep every 60 s) ─ close
//   copying threads:   viewer ──▶ helper      helper ──▶ viewer        (_pipe, one done event)
//   helper process:    helper_main / helper_on_socket ─ run_session on its connection
//
// run_via_helper owns its copying threads: it closes both connections and
// joins them before it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/agent/tickets.h"
#include "orvane/framing.h"
#include "orvane/net.h"
#include "orvane/platform/processes.h"
#include "orvane/stream.h"

namespace orvane::platform {
struct Platform;
}  // namespace orvane::platform

namespace orvane::agent {

inline constexpr std::size_t PIPE_CHUNK = 65536;

// The waits of run_via_helper; tests shorten them.
struct HelperTiming {
    double accept_timeout = 20;  // for a proven connection, however many others come first
    double proof_timeout = 10;   // for each candidate's proof
    double info_timeout = 20;    // for the helper's session info
    std::chrono::duration<double> keep_every{60};
};

// Set once by either copying direction when it stops.
class DoneEvent {
public:
    void set();
    // True when set within `timeout`.
    bool wait_for(std::chrono::duration<double> timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// Serves `conn`, admitted into session `sid` with `ticket`, through a
// helper that `platform` starts; returns when the session has ended, with
// both connections closed and the copying threads joined. Failures after
// the launch began are logged and answered with "could not open session {sid}".
void run_via_helper(const platform::Platform& platform, const std::shared_ptr<Stream>& conn, SessionId sid,
                    const std::string& ticket, const Keep& keep, const HelperTiming& timing = {});

// Starts the helper in `sid` with the loopback port and token and logs its pid.
std::unique_ptr<platform::Process> _launch_helper(const platform::Platform& platform, SessionId sid,
                                                  std::uint16_t port, const std::string& token);

// What each side of a loopback connection sends to prove that it knows the
// token: HMAC-SHA256 keyed by the token over a text of its own, so that the
// helper's proof tells nothing of the parent's, and the helper (which sends
// first) gives away nothing to a program that answers in its parent's place.
Bytes helper_proof(const std::string& token);
Bytes parent_proof(const std::string& token);

// The helper's half of the loopback proof: sends its proof, then reads the
// parent's within `timeout` seconds. Throws when the other end does not prove itself.
void _prove_to_parent(Socket& conn, const std::string& token, double timeout = 10);

// One copying direction: up to PIPE_CHUNK bytes at a time from `from` to
// `to` until the end of the stream or an error; then sets `done`. Closes
// nothing.
void _pipe(Stream& from, Stream& to, DoneEvent& done);

// All the work of a helper process: connect to 127.0.0.1:port, prove
// itself, take the parent's proof, run the session on `platform`. Returns
// the exit status.
int helper_main(platform::Platform& platform, const std::string& port, const std::string& token);

// The same for a helper whose connection is the inherited socket `fd`;
// throws when `fd` is no stream socket.
int helper_on_socket(platform::Platform& platform, SocketHandle fd);

// 16 random bytes as 32 lowercase hexadecimal characters.
std::string helper_token();

}  // namespace orvane::agent
