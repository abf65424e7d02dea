// Reads a rectangle of the root window into BGRA: through one reused
// MIT-SHM segment when the server can attach it, else XGetImage.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>

#include "orvane/platform/screen.h"

namespace orvane::platform::x11 {

struct ImageDeleter {
    void operator()(XImage* image) const;
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// A System V shared-memory segment attached to this process; it is marked
// for removal as soon as the X server has attached it too.
class ShmSegment {
public:
    explicit ShmSegment(std::size_t bytes);
    ~ShmSegment();
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    bool ok() const { return addr_ != nullptr; }
    int id() const { return id_; }
    char* addr() const { return addr_; }
    void mark_removed();

private:
    int id_ = -1;
    char* addr_ = nullptr;
};

class ImageGrabber {
public:
    // `dpy` must outlive the grabber.
    ImageGrabber(Display* dpy, int width, int height);
    ~ImageGrabber();
    ImageGrabber(const ImageGrabber&) = delete;
    ImageGrabber& operator=(const ImageGrabber&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    bool uses_shm() const { return shm_attached_; }

    // False on any X error; `out` is then unspecified.
    bool grab(Window root, int x, int y, BgraPicture& out);
    // Reads `part` of the grabber's rectangle, whose corner is at (x, y) of
    // the root, into the same place of `kept`, a picture grab() filled;
    // nothing else of `kept` is touched. False on an X error or a pixel
    // layout grab() would have converted (then `kept` is unspecified).
    bool grab_part(Window root, int x, int y, const MonitorRect& part, BgraPicture& kept);

private:
    bool attach_shm();

    Display* dpy_;
    int width_, height_;
    std::unique_ptr<ShmSegment> segment_;
    XShmSegmentInfo info_{};
    bool shm_attached_ = false;
    ImagePtr shm_image_;  // declared after the segment: released first
};

// Copies an X image into BGRA, once: the usual 32-bit layout keeps the
// image's row stride, any other TrueColor layout is converted into packed
// rows. False for a format that is not TrueColor.
bool image_to_bgra(const XImage& image, BgraPicture& out);

}  // namespace orvane::platform::x11
