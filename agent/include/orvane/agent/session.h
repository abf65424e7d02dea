// The session runner: session info, the streaming thread, and the receive
// loop that dispatches every viewer message until the connection ends.
//
//   runner thread (receive loop) ──▶ input, settings, acks, clipboard, files
//   streaming thread ──▶ pictures          clipboard thread ──▶ clipboard text
//   one thread per "get" ──▶ files         (all send through one LockedConn)
//
// The session owns its threads: when the receive loop ends it closes the
// connection and joins them before run_session returns.
#pragma once

#include <functional>
#include <memory>

#include "orvane/agent/clock.h"
#include "orvane/agent/session_state.h"
#include "orvane/agent/tickets.h"
#include "orvane/json_text.h"

namespace orvane::platform {
struct Platform;
}  // namespace orvane::platform

namespace orvane::agent {

inline constexpr double KEEP_EVERY = 60;
inline constexpr std::size_t MAX_GET_PATHS = 200;

// Wall-clock seconds; tests drive their own.
using SessionClock = std::function<double()>;

// Serves an admitted connection on `platform` until it ends, and closes
// it. `extra` members are added to the session info (normally "ticket");
// `keep` refreshes the ticket on the first message after each KEEP_EVERY
// seconds, and finally when it ends. Returns once every thread of the
// session has ended.
void run_session(platform::Platform& platform, const std::shared_ptr<Stream>& conn, const json& extra,
                 const Keep& keep = {}, const SessionClock& clock = wall_clock);

// Applies a "settings" event: every field takes the event's value or its
// default. Throws ValueError for a value that is not a number.
void apply_settings(StreamSettings& settings, const json& event);

// One "ack": inflight drops by one, never below 0, and the streaming
// thread is woken.
void acknowledge(Flow& flow);

// The PC's host name.
std::string host_name();

}  // namespace orvane::agent
