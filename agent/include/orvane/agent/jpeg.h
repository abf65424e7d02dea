// JPEG encoding through the TurboJPEG library, each handle owned
// by one object. An encoder keeps its output buffer between calls, so a
// streaming thread that keeps one encoder allocates nothing per picture once
// sizes are stable. Objects are not shared between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "orvane/agent/image.h"
#include "orvane/agent/session_state.h"
#include "orvane/framing.h"
#include "orvane/jpeg_decoder.h"

namespace orvane::agent {

class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes a baseline JFIF picture (no progressive mode, default Huffman
    // tables, no restart markers) at `quality` (1..100) with subsampling
    // `sub` (SUB_444 or SUB_420). The JPEG follows `head` bytes that the
    // caller may fill with a message header. The returned span covers head
    // and JPEG and stays valid until the next call. Throws Error on failure.
    std::span<std::uint8_t> encode(const RgbView& picture, int quality, int sub, std::size_t head = 0);

    // Pictures encoded so far.
    std::uint64_t calls() const { return calls_.load(); }

private:
    void* handle_;  // tjhandle
    std::vector<std::uint8_t> buffer_;
    std::atomic<std::uint64_t> calls_{0};
};

// The bytes of one JPEG of `picture`, with this thread's own encoder.
Bytes _jpeg(const RgbPicture& picture, int quality, int sub = SUB_444);

// Decoding lives in the shared library, with the viewer.
using orvane::JpegDecoder;
using orvane::JpegHeader;

}  // namespace orvane::agent
