// The remote picture of one session, between the thread that receives it
// and the GUI thread that draws it.
//
//   producer (receive thread): change / replace / forget
//        edits its own copy ──▶ lock{swap copy and shown picture} ──▶ edits the copy again
//   takers (GUI thread):       take / mark_dirty ──▶ lock{shown picture, flags}
//
// THREADING: one producer thread calls change, replace, forget and
// has_frame; any thread calls take and mark_dirty. The producer does its
// work (decoding, an update's moves and pastes) on its own copy outside the
// lock, so a taker waits at most for a swap, never for work an agent chose
// the size of.
#pragma once

#include <functional>
#include <mutex>

#include "orvane/picture.h"

namespace orvane::viewer {

class SharedFrame {
public:
    // Changes a picture in place; returns false when it left it as it was.
    // Run twice from equal pictures it must give equal results: it runs
    // again on the copy that comes back from the swap, to bring it up to date.
    using Edit = std::function<bool(Rgb32Picture&)>;
    // The shown picture, handed over under the lock.
    using Copy = std::function<void(const Rgb32Picture&)>;

    struct Take {
        bool copied = false;
        bool changed = false;
    };

    // Runs `edit` on the producer's copy of the picture; when it changed
    // something, that becomes the shown picture. Returns whether it did.
    bool change(const Edit& edit);
    // Shows `picture` whole; `picture` gets the buffer shown before.
    void replace(Rgb32Picture& picture);
    // Nothing is shown until the next change or replace (a new connection);
    // the pixels stay for edits to build on.
    void forget();
    // Whether a picture is shown; for the producer.
    bool has_frame() const { return has_frame_; }

    // Hands the shown picture to `copy` when it changed since the last take
    // (clearing the flag), or when `also_unchanged`.
    Take take(bool also_unchanged, const Copy& copy);
    // The next take copies the picture even when unchanged.
    void mark_dirty();

private:
    std::mutex lock_;
    Rgb32Picture shown_;  // written by the producer under lock_, read by takers under it
    bool has_frame_ = false;
    bool dirty_ = false;
    Rgb32Picture copy_;         // the producer's alone
    bool copy_current_ = true;  // copy_ holds the pixels of shown_
};

}  // namespace orvane::viewer
