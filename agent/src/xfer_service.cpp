#include "orvane/agent/xfer_service.h"
// Filled in by the transfer-service work.
namespace orvane::agent {
struct AgentXfer::Shared {};
std::string session_user() { return ""; }
std::filesystem::path user_home() { return {}; }
std::filesystem::path inbox_dir() { return {}; }
AgentXfer::AgentXfer(std::shared_ptr<LockedConn>) : rx_([] { return inbox_dir(); }) {}
AgentXfer::~AgentXfer() = default;
void AgentXfer::on_clip(const Bytes&) {}
void AgentXfer::list(const std::string&) {}
void AgentXfer::get(std::vector<std::string>) {}
void AgentXfer::close() { rx_.abort(); }
}  // namespace orvane::agent
