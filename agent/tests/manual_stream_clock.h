// A StreamClock whose hands only the test moves. The loop's waits block
// (polling what they wait for every millisecond) until the test advances
// the time past their end; `settle` returns once the loop is blocked in
// such a wait again, so whatever it sent for the current time has been sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "orvane/agent/stream_clock.h"

namespace orvane::agent::test {

class ManualStreamClock : public StreamClock {
public:
    // How far a test moves the clock at a time: finer than a frame period.
    static constexpr double STEP = 0.02;

    // A start far from 0, as wall time is: a loop's "long ago" is 0.
    explicit ManualStreamClock(double start = 1000.0) : now_(start) {}

    double now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool wait(StopEvent& stop, double seconds, const std::function<bool(double)>& ready) override {
        std::unique_lock lock(mutex_);
        const double end = now_ + seconds;
        for (;;) {
            lock.unlock();
            const bool answer = ready(0);
            lock.lock();
            ++polls_;
            if (answer || stop.is_set() || now_ >= end) {
                blocked_ = false;
                return answer;
            }
            blocked_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ += seconds;
        blocked_ = false;  // a wait that ends now has to run first
        changed_.notify_all();
    }

    // Waits until the loop has looked at the current time and its inputs
    // (two polls, so one began after this call) and is blocked again.
    void settle() {
        std::unique_lock lock(mutex_);
        const long long from = polls_;
        const bool idle = changed_.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return blocked_ && polls_ >= from + 2; });
        ASSERT_TRUE(idle) << "the loop did not come back to a wait";
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    double now_;
    long long polls_ = 0;
    bool blocked_ = false;
};

}  // namespace orvane::agent::test
