#include "orvane/platform/pushed_frames.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace orvane::platform {

namespace {

// Filled on the capturer's thread, emptied on the streaming thread.
class Mailbox : public FrameSink {
public:
    void frame(const BgraPicture& picture) override {
        {
            std::lock_guard lock(mutex_);
            newest_.width = picture.width;
            newest_.height = picture.height;
            newest_.stride = picture.stride;
            newest_.pixels.assign(picture.pixels.begin(), picture.pixels.end());  // keeps its capacity
            fresh_ = true;
        }
        arrived_.notify_all();
    }

    void broken() override {
        {
            std::lock_guard lock(mutex_);
            broken_ = true;
        }
        arrived_.notify_all();
    }

    CaptureResult take(BgraPicture& out) {
        std::lock_guard lock(mutex_);
        if (fresh_) {
            std::swap(out, newest_);  // the caller's old buffer holds the next one
            fresh_ = false;
            return CaptureResult::changed;
        }
        return broken_ ? CaptureResult::failed : CaptureResult::unchanged;
    }

    bool wait(double seconds) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return fresh_ || broken_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    BgraPicture newest_;
    bool fresh_ = false;
    bool broken_ = false;
};

class PushedCapture : public ScreenCapturer {
public:
    PushedCapture(std::shared_ptr<Mailbox> mailbox, std::unique_ptr<ScreenCapturer> stream)
        : mailbox_(std::move(mailbox)), stream_(std::move(stream)) {}

    std::vector<Monitor> monitors() override { return stream_->monitors(); }
    bool show_area(const std::optional<MonitorRect>& area) override { return stream_->show_area(area); }
    CaptureResult capture(BgraPicture& out) override { return mailbox_->take(out); }
    bool wait_for_change(double seconds) override { return mailbox_->wait(seconds); }

private:
    std::shared_ptr<Mailbox> mailbox_;
    std::unique_ptr<ScreenCapturer> stream_;  // declared last: stops calling the mailbox first
};

}  // namespace

std::unique_ptr<ScreenCapturer> polled(std::unique_ptr<ScreenCapturer> capturer) {
    if (!capturer) return capturer;
    auto mailbox = std::make_shared<Mailbox>();
    if (!capturer->start(mailbox)) return capturer;
    return std::make_unique<PushedCapture>(std::move(mailbox), std::move(capturer));
}

}  // namespace orvane::platform
