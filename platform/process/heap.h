#pragma once

// The heap of a process that runs for days with dozens of threads (the window: its workers,
// Qt's, the software rasterizer's). glibc's malloc gives each thread that allocates an arena
// of its own, up to eight per core, and keeps what is freed in an arena for that arena's
// later allocations; blocks above a threshold get pages of their own, but the threshold rises
// to the largest block ever freed, so the large, short-lived lists of a busy window end up in
// the arenas too. Left so, each busy thread's arena holds on to its own high-water mark.

#include <chrono>

namespace velk::platform {

// At most this many malloc arenas, about one for each thread that allocates much (the main
// loop, the core's, the workers', the renderer's), so that they seldom wait on each other's
// lock: the other threads share them, and one thread's freed memory serves another's next.
inline constexpr int kHeapArenas = 4;
// Blocks from this size up get pages of their own, handed back on free, at a fixed threshold.
inline constexpr int kHeapOwnPagesBytes = 256 * 1024;

// Settles the two above for this process. Call it once at start, before any thread exists.
void settle_heap_for_long_run();

// Hands the whole pages of free memory inside every arena back to the system (they stay
// reserved; the next allocation there takes a fresh page). Locks each arena in turn while it
// runs: some 30 ms for 200 MB of heap cut into small blocks, half of them free.
void release_free_heap_pages();
// How often a long-running process does so. Under load the snapshots, the screens' passes and
// the renderer free tens of megabytes a second, scattered between blocks still in use.
inline constexpr std::chrono::seconds kHeapReleaseInterval{5};

}  // namespace velk::platform
