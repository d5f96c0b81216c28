/*
 * Applies the heap limits through glibc's mallopt and returns free pages through malloc_trim.
 */
#include "platform/process/heap.h"

#include <malloc.h>

namespace velk::platform {

void settle_heap_for_long_run() {
  ::mallopt(M_ARENA_MAX, kHeapArenas);
  ::mallopt(M_MMAP_THRESHOLD, kHeapOwnPagesBytes);
}

void release_free_heap_pages() { ::malloc_trim(0); }

}  // namespace velk::platform
