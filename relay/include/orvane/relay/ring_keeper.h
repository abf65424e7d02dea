// One instance's view of the ring, on the hub's event loop: it checks the
// other instances' /healthz as the balancer does (an instance is up after
// `rise` answers in a row, down after `fall` failures; all start up), and
// hands back the registrations of IDs that another instance owns, so that
// their agents register again through the balancer on the right instance.
//
// A hand-back waits until both views have had time to settle (a few
// checks), then the IDs found together are spread over `hand_back_over`
// seconds; each is checked again just before, so a view that changed back
// in the meantime keeps the registration.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "orvane/relay/hub.h"
#include "orvane/relay/ring.h"

namespace orvane::relay {

class RingKeeper : public std::enable_shared_from_this<RingKeeper> {
public:
    // Starts checking at once; runs until the event loop stops.
    static std::shared_ptr<RingKeeper> start(std::shared_ptr<Hub> hub);

    // The member ids this instance holds up (itself always).
    std::set<unsigned> up() const;
    // Where the hand-backs found at `found` fall due: `count` of them from
    // `found + settle`, evenly over `over`.
    static std::vector<std::chrono::steady_clock::time_point> hand_back_times(
        std::chrono::steady_clock::time_point found, std::size_t count, double settle, double over);

private:
    struct Member {
        RingMember member;
        bool up = true;
        unsigned health = 0;
        bool checking = false;
    };
    explicit RingKeeper(std::shared_ptr<Hub> hub);
    void tick();
    void check(std::size_t index);
    void report(std::size_t index, bool ok);
    void sweep();
    void arm_hand_backs();
    void hand_back_due();
    const RingMember* member(unsigned id) const;

    std::shared_ptr<Hub> hub_;
    const RelayConfig& config_;
    std::vector<Member> members_;
    Ring ring_;
    boost::asio::steady_timer tick_timer_, hand_back_timer_;
    std::multimap<std::chrono::steady_clock::time_point, std::string> due_;
    std::set<std::string> pending_;
};

}  // namespace orvane::relay
