#include "frame_feed.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "session_bus.h"

namespace orvane::platform::wayland {

namespace {

constexpr std::size_t MAX_SIDE = 16384;  // larger than any monitor a compositor streams

void pipewire_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

struct LoopDeleter {
    void operator()(pw_thread_loop* l) const { pw_thread_loop_destroy(l); }
};
struct ContextDeleter {
    void operator()(pw_context* c) const { pw_context_destroy(c); }
};
struct CoreDeleter {
    void operator()(pw_core* c) const { pw_core_disconnect(c); }
};
struct StreamDeleter {
    void operator()(pw_stream* s) const { pw_stream_destroy(s); }
};

// Holds the loop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

// A buffer's picture bytes, mapped for reading while the object lives:
// SHM/memfd buffers come mapped by the stream; a DMA-BUF is mapped here,
// and fenced for CPU reads.
class MappedPlane {
public:
    explicit MappedPlane(const spa_data& d) {
        if (d.data) {
            base_ = static_cast<const std::uint8_t*>(d.data);
            size_ = d.maxsize;
            return;
        }
        if (d.type != SPA_DATA_DmaBuf || d.fd < 0) return;
        const std::size_t length = d.maxsize + d.mapoffset;
        void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
        if (p == MAP_FAILED) return;
        map_ = p;
        map_length_ = length;
        fd_ = static_cast<int>(d.fd);
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        ::ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
        base_ = static_cast<const std::uint8_t*>(p) + d.mapoffset;
        size_ = d.maxsize;
    }
    ~MappedPlane() {
        if (!map_) return;
        dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
        ::ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
        ::munmap(map_, map_length_);
    }
    MappedPlane(const MappedPlane&) = delete;
    MappedPlane& operator=(const MappedPlane&) = delete;
    const std::uint8_t* base() const { return base_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    void* map_ = nullptr;
    std::size_t map_length_ = 0;
    int fd_ = -1;
};

}  // namespace

struct FrameFeed::State {
    std::unique_ptr<pw_thread_loop, LoopDeleter> loop;
    std::unique_ptr<pw_context, ContextDeleter> context;
    std::unique_ptr<pw_core, CoreDeleter> core;
    std::unique_ptr<pw_stream, StreamDeleter> stream;
    spa_hook stream_listener{};
    spa_hook core_listener{};

    mutable std::mutex mutex;  // what follows; taken inside the loop's lock, never around it
    std::condition_variable changed;
    int width = 0, height = 0;
    pw_buffer* newest = nullptr;  // held back from the compositor until a newer one arrives
    std::uint64_t sequence = 0;
    bool ended = false;

    void on_param(std::uint32_t id, const spa_pod* param);
    void on_process();
    void end();
};

void FrameFeed::State::end() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
}

void FrameFeed::State::on_param(std::uint32_t id, const spa_pod* param) {
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    {
        std::lock_guard lock(mutex);
        width = static_cast<int>(info.size.width);
        height = static_cast<int>(info.size.height);
    }
    // Memory the stream maps for us (SHM, memfd), or a DMA-BUF we map.
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const int types = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_DmaBuf);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType, SPA_POD_Int(types)));
    pw_stream_update_params(stream.get(), params, 1);
}

void FrameFeed::State::on_process() {
    pw_buffer* latest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream.get())) {
        if (latest) pw_stream_queue_buffer(stream.get(), latest);
        latest = next;
    }
    if (!latest) return;
    const spa_buffer* buf = latest->buffer;
    const bool usable = buf->n_datas >= 1 && buf->datas[0].chunk && buf->datas[0].chunk->size > 0 &&
                        !(buf->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (!usable) {  // a buffer with no picture (metadata only)
        pw_stream_queue_buffer(stream.get(), latest);
        return;
    }
    pw_buffer* previous = nullptr;
    {
        std::lock_guard lock(mutex);
        previous = newest;
        newest = latest;
        ++sequence;
        changed.notify_all();
    }
    if (previous) pw_stream_queue_buffer(stream.get(), previous);
}

FrameFeed::FrameFeed(const std::string& runtime_dir, std::optional<uid_t> owner, std::uint32_t node)
    : state_(std::make_unique<State>()) {
    pipewire_init_once();
    State& s = *state_;
    s.loop.reset(pw_thread_loop_new("orvane-capture", nullptr));
    if (!s.loop) throw std::runtime_error("cannot make a PipeWire loop");
    s.context.reset(pw_context_new(pw_thread_loop_get_loop(s.loop.get()), nullptr, 0));
    if (!s.context) throw std::runtime_error("cannot make a PipeWire context");
    const std::string socket = runtime_dir + "/pipewire-0";
    const int fd = connect_unix_socket_as(socket, owner);
    if (fd < 0) throw std::runtime_error("cannot reach PipeWire at " + socket + ": " + std::strerror(errno));
    if (pw_thread_loop_start(s.loop.get()) < 0) {
        ::close(fd);
        throw std::runtime_error("cannot start the PipeWire loop");
    }
    LoopLock lock(s.loop.get());
    s.core.reset(pw_context_connect_fd(s.context.get(), fd, nullptr, 0));  // takes the descriptor
    if (!s.core) throw std::runtime_error("cannot connect to PipeWire at " + socket);

    static const pw_core_events core_events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = [](void* data, std::uint32_t id, int, int, const char*) {
            if (id == PW_ID_CORE) static_cast<State*>(data)->end();
        };
        return e;
    }();
    pw_core_add_listener(s.core.get(), &s.core_listener, &core_events, &s);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    s.stream.reset(pw_stream_new(s.core.get(), "orvane-screen", props));
    if (!s.stream) throw std::runtime_error("cannot make a PipeWire stream");
    static const pw_stream_events stream_events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
                static_cast<State*>(data)->end();
        };
        e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            static_cast<State*>(data)->on_param(id, param);
        };
        e.process = [](void* data) { static_cast<State*>(data)->on_process(); };
        return e;
    }();
    pw_stream_add_listener(s.stream.get(), &s.stream_listener, &stream_events, &s);

    // Pixels in B, G, R, X order as the pictures are; any size and rate the
    // compositor offers.
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle def_size{1920, 1080}, min_size{1, 1}, max_size{MAX_SIDE, MAX_SIDE};
    spa_fraction def_rate{30, 1}, min_rate{0, 1}, max_rate{1000, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def_size, &min_size, &max_size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&def_rate, &min_rate, &max_rate)));
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(s.stream.get(), PW_DIRECTION_INPUT, node, flags, params, 1) < 0)
        throw std::runtime_error("cannot connect to the screen cast's PipeWire stream " + std::to_string(node));
}

FrameFeed::~FrameFeed() {
    State& s = *state_;
    if (!s.loop) return;
    {
        LoopLock lock(s.loop.get());
        {
            std::lock_guard frames(s.mutex);
            if (s.newest && s.stream) pw_stream_queue_buffer(s.stream.get(), s.newest);
            s.newest = nullptr;
        }
        if (s.stream) {
            spa_hook_remove(&s.stream_listener);
            s.stream.reset();
        }
        if (s.core) {
            spa_hook_remove(&s.core_listener);
            s.core.reset();
        }
    }
    pw_thread_loop_stop(s.loop.get());
    s.context.reset();
    s.loop.reset();
}

CaptureResult FrameFeed::take(std::uint64_t& seen, BgraPicture& out) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.ended) return CaptureResult::failed;
    if (!s.newest || s.sequence == seen) return CaptureResult::unchanged;
    const spa_data& d = s.newest->buffer->datas[0];
    const std::size_t width = static_cast<std::size_t>(s.width), height = static_cast<std::size_t>(s.height);
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) return CaptureResult::failed;
    const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : width * 4;
    const std::size_t offset = d.chunk->offset;
    MappedPlane plane(d);
    if (!plane.base() || stride < width * 4 || offset > plane.size() ||
        (height - 1) * stride + width * 4 > plane.size() - offset)
        return CaptureResult::failed;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.stride = 0;
    out.pixels.resize(width * height * 4);
    const std::uint8_t* from = plane.base() + offset;
    if (stride == width * 4) {
        std::memcpy(out.pixels.data(), from, width * height * 4);
    } else {
        for (std::size_t y = 0; y < height; ++y) std::memcpy(out.row(static_cast<int>(y)), from + y * stride, width * 4);
    }
    seen = s.sequence;
    return CaptureResult::changed;
}

bool FrameFeed::wait_past(std::uint64_t seen, std::chrono::milliseconds timeout) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.ended || (s.newest && s.sequence != seen); });
}

bool FrameFeed::broken() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

}  // namespace orvane::platform::wayland
