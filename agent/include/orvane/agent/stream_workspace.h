// What one streaming thread keeps for the life of its session, whichever
// codec runs: the last screen, and the JPEG path's buffers and encoder so
// that a new JPEG run allocates nothing. The JPEG part stays opaque here,
// so codecs other than JPEG see only the frame source's side.
#pragma once

#include <memory>

#include "orvane/agent/frame_source.h"

namespace orvane::agent {

struct JpegWorkspace;  // jpeg_stream.h

struct StreamWorkspace {
    StreamWorkspace();
    ~StreamWorkspace();
    StreamWorkspace(const StreamWorkspace&) = delete;
    StreamWorkspace& operator=(const StreamWorkspace&) = delete;

    ScreenBuffers screen;
    std::unique_ptr<JpegWorkspace> jpeg;  // never null
};

}  // namespace orvane::agent
