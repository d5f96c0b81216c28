#include "platform/process/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velk::platform {
namespace {

// The sanitizers bring an allocator of their own in place of glibc's; what these tests look
// at is glibc's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VELK_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELK_OWN_ALLOCATOR 1
#endif

// Runs `body` in a child process of its own (a fresh heap, settings that do not outlive the
// test) and returns the status it exits with.
template <class Body>
int inChild(Body body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// glibc's count of arenas: malloc_info writes one <heap> element for each.
int arenaCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return -1;
  ::malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

// Anonymous resident memory of this process, in kB.
long residentAnonymousKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

TEST(HeapTest, ThreadsShareTheCappedArenas) {
#ifdef VELK_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  // Twelve threads allocating at once: without a cap each takes an arena of its own.
  for (const bool settled : {false, true}) {
    const int arenas = inChild([settled] {
      if (settled) settle_heap_for_long_run();
      constexpr int kThreads = 12;
      std::barrier allAllocated(kThreads + 1);
      // Kept where the compiler sees them used, or it leaves out the malloc and free.
      void* volatile blocks[kThreads] = {};
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&allAllocated, &blocks, i] {
          blocks[i] = std::malloc(1000);
          allAllocated.arrive_and_wait();
          std::free(blocks[i]);
        });
      }
      allAllocated.arrive_and_wait();
      const int count = arenaCount();
      for (std::thread& thread : threads) thread.join();
      return count;
    });
    if (settled) {
      EXPECT_GE(arenas, 1);
      EXPECT_LE(arenas, kHeapArenas);
    } else {
      EXPECT_GT(arenas, kHeapArenas) << "glibc's default gave few arenas: the check proves nothing";
    }
  }
}

TEST(HeapTest, FreePagesBetweenBlocksInUseGoBack) {
#ifdef VELK_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  // 64 MB in blocks below the threshold of pages of their own, then all but one block in
  // sixteen freed: the free runs lie between blocks in use, so free() hands nothing back.
  const int status = inChild([] {
    settle_heap_for_long_run();
    constexpr size_t kBlock = 32 * 1024;
    constexpr int kBlocks = 2048;
    static_assert(kBlock < kHeapOwnPagesBytes);
    std::vector<char*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
      std::memset(blocks.back(), 1, kBlock);
    }
    for (int i = 0; i < kBlocks; ++i) {
      if (i % 16 != 0) std::free(blocks[i]);
    }
    const long held = residentAnonymousKB();
    release_free_heap_pages();
    const long after = residentAnonymousKB();
    // At least 40 of the 60 MB freed are back with the system; the blocks in use kept theirs.
    for (int i = 0; i < kBlocks; i += 16) {
      if (blocks[i][kBlock - 1] != 1) return 2;
    }
    return held - after >= 40 * 1024 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: the free pages stayed resident; 2: a block in use lost its content";
}

}  // namespace
}  // namespace velk::platform
