#include "x11_image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "x11_display.h"

namespace orvane::platform::x11 {

void ImageDeleter::operator()(XImage* image) const {
    XDestroyImage(image);
}

ShmSegment::ShmSegment(std::size_t bytes) {
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* p = shmat(id_, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        shmctl(id_, IPC_RMID, nullptr);
        id_ = -1;
        return;
    }
    addr_ = static_cast<char*>(p);
}

ShmSegment::~ShmSegment() {
    if (addr_) shmdt(addr_);
    mark_removed();
}

void ShmSegment::mark_removed() {
    // The segment lives on until every attachment (ours, the server's) is gone.
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
    id_ = -1;
}

ImageGrabber::ImageGrabber(Display* dpy, int width, int height) : dpy_(dpy), width_(width), height_(height) {
    if (XShmQueryExtension(dpy_)) shm_attached_ = attach_shm();
}

ImageGrabber::~ImageGrabber() {
    if (shm_attached_ && connection_alive(dpy_)) {
        XShmDetach(dpy_, &info_);
        XSync(dpy_, False);
        take_error(dpy_);
    }
    // The pixels belong to the segment, not to Xlib.
    if (shm_image_) shm_image_->data = nullptr;
}

namespace {

// A root agent's segment is root's, mode 0600, so an X server that runs as
// a user (a desktop's own, Xvfb) cannot attach it, and every capture would
// cross the socket. The segment is handed to the user the server runs as
// (the peer of a local connection), still 0600: nobody else can read the
// screen through it.
void give_to_local_server(Display* dpy, int shmid) {
    if (geteuid() != 0) return;
    sockaddr_storage address{};
    socklen_t address_length = sizeof address;
    const int fd = ConnectionNumber(dpy);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0 || address.ss_family != AF_UNIX)
        return;
    ucred server{};
    socklen_t length = sizeof server;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0 || server.uid == 0) return;
    shmid_ds segment{};
    if (shmctl(shmid, IPC_STAT, &segment) != 0) return;
    segment.shm_perm.uid = server.uid;
    segment.shm_perm.gid = server.gid;
    shmctl(shmid, IPC_SET, &segment);
}

}  // namespace

bool ImageGrabber::attach_shm() {
    const int screen = DefaultScreen(dpy_);
    ImagePtr image(XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap,
                                   nullptr, &info_, width_, height_));
    if (!image) return false;
    auto segment = std::make_unique<ShmSegment>(static_cast<std::size_t>(image->bytes_per_line) * height_);
    if (!segment->ok()) return false;
    info_.shmid = segment->id();
    info_.shmaddr = image->data = segment->addr();
    info_.readOnly = False;
    give_to_local_server(dpy_, segment->id());
    // A server that cannot reach our memory (remote, other IPC namespace)
    // refuses the attachment asynchronously: sync to hear about it.
    const bool attached = XShmAttach(dpy_, &info_) && sync_ok(dpy_);
    segment->mark_removed();
    if (!attached) {
        image->data = nullptr;
        return false;
    }
    segment_ = std::move(segment);
    shm_image_ = std::move(image);
    return true;
}

bool ImageGrabber::grab(Window root, int x, int y, BgraPicture& out) {
    if (shm_attached_) {
        if (!XShmGetImage(dpy_, root, shm_image_.get(), x, y, AllPlanes) || take_error(dpy_) != 0) return false;
        return image_to_bgra(*shm_image_, out);
    }
    ImagePtr image(XGetImage(dpy_, root, x, y, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                             AllPlanes, ZPixmap));
    if (!image || take_error(dpy_) != 0) return false;
    return image_to_bgra(*image, out);
}

namespace {

// The 24/32-bit TrueColor layout that is already B, G, R, X in memory.
bool is_bgrx(const XImage& image) {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
           image.green_mask == 0xFF00 && image.blue_mask == 0xFF && image.bytes_per_line >= image.width * 4;
}

// Copies `image` row by row into `kept` with its corner at (x, y).
bool copy_into(const XImage& image, int x, int y, BgraPicture& kept) {
    if (!is_bgrx(image) || x < 0 || y < 0 || x + image.width > kept.width || y + image.height > kept.height ||
        !kept.complete())
        return false;
    const std::size_t bytes = static_cast<std::size_t>(image.width) * 4;
    for (int row = 0; row < image.height; ++row)
        std::memcpy(kept.row(y + row) + static_cast<std::size_t>(x) * 4,
                    image.data + static_cast<std::size_t>(row) * image.bytes_per_line, bytes);
    return true;
}

}  // namespace

bool ImageGrabber::grab_part(Window root, int x, int y, const MonitorRect& part, BgraPicture& kept) {
    if (part.width <= 0 || part.height <= 0 || part.left < 0 || part.top < 0 || part.left + part.width > width_ ||
        part.top + part.height > height_)
        return false;
    const int at_x = x + part.left, at_y = y + part.top;
    const auto w = static_cast<unsigned>(part.width), h = static_cast<unsigned>(part.height);
    if (shm_attached_) {
        // A second image header on the start of the same segment: the server
        // writes the part there in packed rows, and they are copied into place.
        const int screen = DefaultScreen(dpy_);
        ImagePtr image(XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap,
                                       segment_->addr(), &info_, w, h));
        if (!image) return false;
        const bool ok = XShmGetImage(dpy_, root, image.get(), at_x, at_y, AllPlanes) && take_error(dpy_) == 0 &&
                        copy_into(*image, part.left, part.top, kept);
        image->data = nullptr;  // the segment's, not Xlib's
        return ok;
    }
    ImagePtr image(XGetImage(dpy_, root, at_x, at_y, w, h, AllPlanes, ZPixmap));
    if (!image || take_error(dpy_) != 0) return false;
    return copy_into(*image, part.left, part.top, kept);
}

namespace {

// One colour channel of a TrueColor pixel, scaled to 8 bits.
struct Channel {
    unsigned long mask;
    int shift, bits;
    explicit Channel(unsigned long m)
        : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
    std::uint8_t operator()(unsigned long pixel) const {
        if (bits == 0) return 0;
        const unsigned long v = (pixel & mask) >> shift;
        return bits >= 8 ? static_cast<std::uint8_t>(v >> (bits - 8))
                         : static_cast<std::uint8_t>(v * 255 / ((1UL << bits) - 1));
    }
};

}  // namespace

bool image_to_bgra(const XImage& image, BgraPicture& out) {
    const int w = image.width, h = image.height;
    out.width = w;
    out.height = h;
    // The usual 24/32-bit TrueColor layout is already B, G, R, X in memory:
    // one copy of the whole image, rows as far apart as the server put them.
    if (is_bgrx(image)) {
        out.stride = static_cast<std::size_t>(image.bytes_per_line);
        const std::size_t size = h > 0 ? out.stride * (h - 1) + out.row_bytes() : 0;
        out.pixels.resize(size);
        if (size) std::memcpy(out.pixels.data(), image.data, size);
        return true;
    }
    out.stride = 0;
    out.pixels.resize(out.row_bytes() * static_cast<std::size_t>(h));
    if (!image.red_mask || !image.green_mask || !image.blue_mask) return false;
    const Channel r(image.red_mask), g(image.green_mask), b(image.blue_mask);
    auto& src = const_cast<XImage&>(image);  // XGetPixel takes a non-const image
    std::uint8_t* p = out.pixels.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            const unsigned long pixel = XGetPixel(&src, x, y);
            p[0] = b(pixel);
            p[1] = g(pixel);
            p[2] = r(pixel);
            p[3] = 255;
        }
    return true;
}

}  // namespace orvane::platform::x11
