// A connection admitted into another session is served there by a helper:
// a copy of this program started in that session, which connects back over
// loopback, proves itself with a one-time token and runs an ordinary
// session. TLS, authentication and tickets stay here; the bytes are copied.
//
//   connection thread: listener ─ launch ─ accept proof ─ forward info ─ wait (keep every 60 s) ─ close
//   copying threads:   viewer ──▶ helper      helper ──▶ viewer        (_pipe, one done event)
//   helper process:    helper_main ─ run_session on the loopback connection
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/agent/tickets.h"
#include "orvane/platform/processes.h"
#include "orvane/stream.h"

namespace orvane::agent {

inline constexpr std::size_t PIPE_CHUNK = 65536;

// The waits of run_via_helper; tests shorten them.
struct HelperTiming {
    double accept_timeout = 20;  // for each accept
    double proof_timeout = 10;   // for each proof read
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
// helper; returns when the session has ended, with both connections
// closed. Failures after the launch began are logged and answered with
// "could not open session {sid}".
void run_via_helper(const std::shared_ptr<Stream>& conn, WinSessionId sid, const std::string& ticket,
                    const Keep& keep, const HelperTiming& timing = {});

// Starts the helper in `sid` and logs its pid.
std::unique_ptr<platform::Process> _launch_helper(WinSessionId sid, std::uint16_t port, const std::string& token);

// One copying direction: up to PIPE_CHUNK bytes at a time from `from` to
// `to` until the end of the stream or an error; then sets `done`. Closes
// nothing.
void _pipe(Stream& from, Stream& to, DoneEvent& done);

// All the work of a helper process: connect to 127.0.0.1:port, prove
// itself, run the session. Returns the exit status.
int helper_main(const std::string& port, const std::string& token);

// 16 random bytes as 32 lowercase hexadecimal characters.
std::string helper_token();

}  // namespace orvane::agent
