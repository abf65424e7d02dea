#include "orvane/agent/thread_group.h"
#include "orvane/sys_socket.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <vector>

namespace orvane::agent {

ThreadGroup::~ThreadGroup() { stop_and_join(); }

void ThreadGroup::start(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::system_error(std::make_error_code(std::errc::operation_canceled), "stopping");
    join_finished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Each task catches what it can recover from; anything else ends the
    // process, as it would on any thread.
    std::jthread thread([task = std::move(task), finished](std::stop_token stop) {
        task(stop);
        *finished = true;
    });
    members_.push_back(Member{std::move(finished), std::move(thread)});
}

void ThreadGroup::join_finished() {
    members_.remove_if([](Member& m) {
        if (!*m.finished) return false;
        m.thread.join();  // it is past its task: the join is immediate
        return true;
    });
}

void ThreadGroup::stop_and_join() {
    std::list<Member> members;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        members.swap(members_);
    }
    for (Member& m : members) m.thread.request_stop();
    for (Member& m : members) m.thread.join();
}

std::size_t ThreadGroup::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Member& m : members_) n += *m.finished ? 0 : 1;
    return n;
}

bool wait_for_stop(std::stop_token stop, double seconds) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; }) ||
           stop.stop_requested();
}

void wait_for_stop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait(lock, stop, [] { return false; });
}

StopShutdown::StopShutdown(std::stop_token stop, SocketHandle fd)
    : copy_(stop.stop_possible() ? sys::duplicate_socket(fd) : NO_SOCKET) {
    if (copy_ != NO_SOCKET) wake_.emplace(std::move(stop), [this] { sys::shutdown_both(copy_); });
}

StopShutdown::~StopShutdown() {
    wake_.reset();  // waits for a wake-up under way, so the copy is never shut down once closed
    if (copy_ != NO_SOCKET) sys::close_socket(copy_);
}

}  // namespace orvane::agent
