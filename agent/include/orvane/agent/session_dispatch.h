// The session runner's handling of one viewer message, apart from the loop
// that reads them, so that it can be driven without a connection (the fuzz
// target does). Runner thread only.
#pragma once

#include "orvane/agent/session_state.h"
#include "orvane/agent/xfer_service.h"
#include "orvane/framing.h"
#include "orvane/platform/screen.h"

namespace orvane::agent {

// Applies one message from the viewer: MSG_INPUT events (input, "settings",
// "ack", "key", "ls", "get"), MSG_CLIP texts and MSG_FILE messages; other
// types are ignored. Throws ValueError for a malformed event or file
// message and FileError when a received file cannot be written; the
// session ends on either.
void dispatch_message(const Message& msg, Flow& flow, AgentXfer& xfer, const platform::MonitorRect& mon);

}  // namespace orvane::agent
