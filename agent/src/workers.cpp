#include "orvane/agent/workers.h"

namespace orvane::agent {

namespace {
std::atomic<int> running{0};
}

WorkerToken::WorkerToken() { ++running; }
WorkerToken::~WorkerToken() { --running; }

int workers_in_progress() { return running.load(); }

}  // namespace orvane::agent
