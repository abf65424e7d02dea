// Memory that a session's thread frees goes back to the system once the
// thread has ended, instead of staying in that thread's malloc arena. A
// binary of its own: the allocator's settings are the whole process's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "orvane/agent/malloc_thresholds.h"

namespace orvane::agent {
namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// Free bytes the arenas hold (their free chunks and tops), all arenas.
std::size_t arena_free_bytes() { return mallinfo2().fordblks; }

// What a streaming thread does to its buffers, then ends: each screen
// picture, filled and freed in turn, several times over.
void use_pictures_on_a_thread(std::size_t bytes, int count) {
    std::thread([=] {
        for (int i = 0; i < count; ++i) {
            std::vector<std::uint8_t> picture(bytes, static_cast<std::uint8_t>(i));
            ASSERT_EQ(picture[bytes / 2], static_cast<std::uint8_t>(i));
        }
    }).join();
}

TEST(MallocThresholds, PicturesFreedByAnEndedThreadAreNotKeptInItsArena) {
    set_malloc_thresholds();
    struct Case {
        const char* screen;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"1920x1080 BGRA", 1920u * 1080 * 4},
        {"1920x1080 RGB", 1920u * 1080 * 3},
        {"1280x720 BGRA", 1280u * 720 * 4},
    };
    constexpr std::size_t SLACK = 1 << 20;
    for (const Case& c : cases) {
        const std::size_t before = arena_free_bytes();
        use_pictures_on_a_thread(c.bytes, 3);
        EXPECT_LT(arena_free_bytes(), before + SLACK)
            << c.screen << ": the arenas keep " << (arena_free_bytes() - before) / 1024 << " KiB more than before";
    }
}

#else

TEST(MallocThresholds, PicturesFreedByAnEndedThreadAreNotKeptInItsArena) {
    GTEST_SKIP() << "glibc's own allocator only";
}

#endif

}  // namespace
}  // namespace orvane::agent
