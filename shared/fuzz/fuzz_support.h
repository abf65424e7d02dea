// Helpers of the fuzz targets: streams that replay the fuzz input or take
// what a target sends, a private temporary folder, and the reading of the
// input as framed messages.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "orvane/framing.h"

namespace orvane::fuzz {

// Hands out the fuzz input in pieces of 1 to 7 bytes, so that every read
// that needs several calls gets them, then the end of the stream. Sends
// are swallowed.
class ReplayStream : public Stream {
public:
    ReplayStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void send_all(const std::uint8_t*, std::size_t) override {}
    std::size_t recv_some(std::uint8_t* out, std::size_t size) override {
        const std::size_t piece = 1 + calls_++ % 7;
        const std::size_t n = std::min({size, piece, size_ - at_});
        std::copy(data_ + at_, data_ + at_ + n, out);
        at_ += n;
        return n;
    }
    void close() override {}
    void set_recv_timeout(double) override {}
    void set_send_timeout(double) override {}

    std::size_t consumed() const { return at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t calls_ = 0;
};

// Keeps every byte sent to it; any thread may send.
class CaptureStream : public Stream {
public:
    void send_all(const std::uint8_t* data, std::size_t size) override {
        std::lock_guard lock(mutex_);
        sent_.insert(sent_.end(), data, data + size);
    }
    std::size_t recv_some(std::uint8_t*, std::size_t) override { return 0; }
    void close() override {}
    void set_recv_timeout(double) override {}
    void set_send_timeout(double) override {}

    Bytes sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    Bytes sent_;
};

// Drops every byte sent to it; any thread may send.
class SinkStream : public Stream {
public:
    void send_all(const std::uint8_t*, std::size_t) override {}
    std::size_t recv_some(std::uint8_t*, std::size_t) override { return 0; }
    void close() override {}
    void set_recv_timeout(double) override {}
    void set_send_timeout(double) override {}
};

// A fresh folder under the system's temporary folder, removed with its
// contents when the process ends normally (a crash leaves it to look at).
class TempDir {
public:
    explicit TempDir(const std::string& stem) {
        std::string name = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (!::mkdtemp(name.data())) throw Error("cannot create a temporary folder for " + stem);
        path_ = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads the input as framed messages and hands each to `take` until the
// bytes run out or `take` throws an orvane::Error, which ends the reading
// as it ends a connection. No message may be longer than the input, so a
// declared length alone never makes a target allocate.
template <class Take>
void for_each_message(const std::uint8_t* data, std::size_t size, Take&& take) {
    ReplayStream in(data, size);
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(size, MAX_MSG));
    try {
        for (;;) take(recv_msg(in, limit));
    } catch (const Error&) {
    }
}

}  // namespace orvane::fuzz
