#include "orvane/agent/video_policy.h"

namespace orvane::agent {

namespace {

// Settle picture `step` is due this many periods after the change.
double periods_until(int step) { return static_cast<double>(1 << step); }

// The first settle picture at least FOLD_DELAY after a change; the last one
// when the ladder is shorter than that (a low frame rate).
int first_fold_step(double period) {
    int step = 0;
    while (step + 1 < SETTLE_STEPS && periods_until(step) * period < FOLD_DELAY) ++step;
    return step;
}

}  // namespace

VideoStep SettleLadder::changed(double now, double period, bool small) {
    if (small) before_ = {changed_at_, step_};
    changed_at_ = now;
    if (small) {
        unfolded_ = true;
        step_ = first_fold_step(period);
        return VideoStep::rects;
    }
    unfolded_ = false;
    step_ = 0;
    return VideoStep::picture;
}

VideoStep SettleLadder::unchanged(double now, double period) {
    if (step_ >= SETTLE_STEPS) return VideoStep::skip;
    // Half a period early counts: the idle loop wakes once a period, and a
    // wake-up a little short of the mark must not cost a whole period.
    if (now - changed_at_ < (periods_until(step_) - 0.5) * period) return VideoStep::skip;
    ++step_;
    unfolded_ = false;
    return VideoStep::picture;
}

}  // namespace orvane::agent
