/*
 * Checks that a continuation delivers its values to the callback once, whichever copy or thread
 * resumes it first. Later attempts must return false and leave the callback alone. The last test
 * covers ownership: what the callback captured is freed by the resume, not by the continuation's
 * end.
 */
#include "platform/exec/continuation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velk::platform {
namespace {

TEST(ContinuationTest, ResumesOnceOnly) {
  std::vector<std::string> delivered;
  Continuation<std::string> continuation([&](std::string v) { delivered.push_back(v); });
  // The copy shares its state with the original, so a resume through either one counts for both.
  Continuation<std::string> copy = continuation;
  EXPECT_FALSE(copy.resumed());
  EXPECT_TRUE(continuation.resume("reply"));
  EXPECT_TRUE(copy.resumed());
  EXPECT_FALSE(copy.resume("time-out"));
  EXPECT_FALSE(continuation.resume("again"));
  EXPECT_EQ(delivered, std::vector<std::string>{"reply"});
}

TEST(ContinuationTest, WithoutValues) {
  int calls = 0;
  Continuation<> done([&] { ++calls; });
  EXPECT_TRUE(done.resume());
  EXPECT_FALSE(done.resume());
  EXPECT_EQ(calls, 1);
}

TEST(ContinuationTest, RacingResumersDeliverExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> calls{0};
    std::atomic<int> winners{0};
    Continuation<int> continuation([&](int) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread adds 1 only if its resume was accepted, so winners checks the return value and
      // calls the actual delivery.
      threads.emplace_back([&, t] { winners += continuation.resume(t) ? 1 : 0; });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(calls.load(), 1);
    ASSERT_EQ(winners.load(), 1);
  }
}

TEST(ContinuationTest, CallbackIsReleasedAfterResume) {
  auto resource = std::make_shared<int>(1);
  Continuation<> continuation([resource] {});
  // One reference is the local one, the other sits in the stored callback. Resuming moves the
  // callback out and destroys it on return, although the continuation itself lives on.
  EXPECT_EQ(resource.use_count(), 2);
  continuation.resume();
  EXPECT_EQ(resource.use_count(), 1);
}

}  // namespace
}  // namespace velk::platform
