// Keeping the processes that this one started among its descendants, so
// that end_descendants (orvane/platform/processes.h) finds them all.
#pragma once

namespace orvane::platform {

// Makes this process the one that takes over the orphans among the
// processes it started (a child subreaper), so that a program that leaves
// its parent, or whose parent has ended, stays among its descendants.
void adopt_orphans();

}  // namespace orvane::platform
