#include "orvane/agent/input.h"
// Filled in by the input work: sync_desktop, release_modifiers, handle_input.
namespace orvane::agent {
bool sync_desktop() { return false; }
void forget_desktop() {}
void release_modifiers() {}
void handle_input(const nlohmann::json&, const platform::MonitorRect&) {}
void make_dpi_aware() {}
}  // namespace orvane::agent
