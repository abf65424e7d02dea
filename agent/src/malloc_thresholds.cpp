#include "orvane/agent/malloc_thresholds.h"

#include <cstddef>  // defines __GLIBC__ under glibc: tested below, whatever was included before

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvane::agent {

void set_malloc_thresholds() {
#ifdef __GLIBC__
    // Setting either threshold also ends glibc's raising of both.
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES);
    mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD_BYTES);
#endif
}

}  // namespace orvane::agent
