// Connections that have not finished their handshake yet (TLS and the
// answer to the nonce). Strangers hold a thread each while they dawdle, so
// they are capped per source address and in total, and a connection whose
// whole handshake takes longer than the deadline is ended.
//
//   listener / relay threads: admit ─▶ connection thread: handshake ─ release
//   watchdog thread: ends connections past their deadline; its stop token,
//   requested by the destructor, wakes its wait
//
// Ending a connection shuts its socket down through a duplicate of its
// descriptor, so the thread blocked on it wakes with an error and the
// descriptor number is never confused with a reused one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "orvane/net.h"

namespace orvane::agent {

struct PendingLimits {
    std::size_t total = 256;
    std::size_t per_source = 16;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
};

class PendingConnections;

// A place among the pending connections; empty when refused. Released when
// the handshake is done or the slot goes.
class PendingSlot {
public:
    PendingSlot() = default;
    PendingSlot(PendingSlot&& other) noexcept;
    PendingSlot& operator=(PendingSlot&& other) noexcept;
    ~PendingSlot();
    explicit operator bool() const { return owner_ != nullptr; }
    void release();

private:
    friend class PendingConnections;
    PendingSlot(PendingConnections* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    PendingConnections* owner_ = nullptr;
    std::uint64_t id_ = 0;
};

class PendingConnections {
public:
    explicit PendingConnections(PendingLimits limits = {});
    ~PendingConnections();
    PendingConnections(const PendingConnections&) = delete;
    PendingConnections& operator=(const PendingConnections&) = delete;

    // A slot for a connection from `source` on socket `fd`; empty when that
    // source already has its share pending (the caller closes the
    // connection). When every slot is taken, the oldest pending connection
    // is ended to make room, so a flood from elsewhere cannot keep a quick
    // login out. Each kind of refusal is logged once until it ends.
    PendingSlot admit(const std::string& source, SocketHandle fd);

    std::size_t pending() const;

private:
    friend class PendingSlot;
    struct Entry {
        std::string source;
        SocketHandle fd;  // our duplicate
        std::chrono::steady_clock::time_point deadline;
    };
    using Entries = std::map<std::uint64_t, Entry>;  // oldest first

    void release(std::uint64_t id);
    // Shuts the connection down and forgets it; the mutex is held.
    void end(Entries::iterator entry);
    // Closes our duplicate and updates the counts; the mutex is held.
    void forget(Entries::iterator entry);
    void watch(std::stop_token stop);

    const PendingLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Entries entries_;
    std::map<std::string, std::size_t> per_source_;
    std::set<std::string> refusing_;  // sources whose refusal was logged
    bool evicting_ = false;           // the total's eviction was logged
    std::uint64_t next_id_ = 1;
    std::jthread watchdog_;
};

}  // namespace orvane::agent
