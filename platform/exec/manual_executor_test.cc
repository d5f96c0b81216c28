/*
 * Drives the executor on a fake clock from a single thread, so each order and run time is exact.
 * Tests post labelled notes, move time and compare the log the notes leave. Moving time through
 * the executor also runs work, while moving the clock directly only makes work due and leaves it
 * waiting for a pump.
 */
#include "platform/exec/manual_executor.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::platform {
namespace {

using namespace std::chrono_literals;

class ManualExecutorTest : public testing::Test {
 protected:
  FakeClock clock_;
  // Holds a reference to clock_, so it is declared after it and destroyed before it.
  ManualExecutor executor_{clock_};
  std::string log_;
  std::function<void()> note(std::string what) {
    return [this, what] { log_ += what; };
  }
};

TEST_F(ManualExecutorTest, DelayedItemRunsOnlyOnceTheClockPassesItsDelay) {
  executor_.post_after(1s, note("x"));
  EXPECT_EQ(executor_.run_until_idle(), 0u);
  executor_.advance(999ms);
  EXPECT_EQ(log_, "");
  executor_.advance(1ms);
  EXPECT_EQ(log_, "x");
  executor_.advance(10s);
  EXPECT_EQ(log_, "x");  // once only
  EXPECT_EQ(executor_.pending(), 0u);
}

TEST_F(ManualExecutorTest, CancelledItemNeverRuns) {
  DelayedItem item = executor_.post_after(1s, note("cancelled"));
  DelayedItem copy = item;
  executor_.post_after(2s, note("kept"));
  EXPECT_EQ(executor_.pending(), 2u);
  // Copies share one cancel flag, so cancelling the copy also cancels the original.
  copy.cancel();
  EXPECT_TRUE(item.cancelled());
  EXPECT_EQ(executor_.pending(), 1u);
  executor_.advance(5s);
  EXPECT_EQ(log_, "kept");
}

TEST_F(ManualExecutorTest, CancelAfterItIsDueButBeforeItRunsStillStopsIt) {
  DelayedItem item = executor_.post_after(1s, note("late"));
  clock_.advance(2s);  // due, but nobody pumped yet
  item.cancel();
  EXPECT_EQ(executor_.run_until_idle(), 0u);
  EXPECT_EQ(log_, "");
}

TEST_F(ManualExecutorTest, OrderOfReadyAndDelayedWork) {
  executor_.post_after(2s, note("D"));
  executor_.post_after(1s, note("B"));
  executor_.post_after(1s, note("C"));  // same due: posting order
  executor_.post(note("a"));
  executor_.post_after(-5s, note("N"));  // negative delay: due now, after ready work
  // This post first promotes N, whose due time is the current time, and then queues itself: the
  // ready order becomes a, N, b.
  executor_.post([this] {
    log_ += "b";
    executor_.post(note("c"));  // posted while pumping: runs in the same pump
  });
  executor_.advance(2s);
  EXPECT_EQ(log_, "aNbcBCD");
}

TEST_F(ManualExecutorTest, AdvanceRunsEachItemAtItsOwnTime) {
  std::vector<Nanos> seen;
  for (auto delay : {3s, 1s, 2s}) {
    executor_.post_after(delay, [&] { seen.push_back(clock_.monotonic()); });
  }
  // Work that schedules more work inside the advanced span runs as well.
  executor_.post_after(
      500ms, [&] { executor_.post_after(1s, [&] { seen.push_back(clock_.monotonic()); }); });
  // Five items run but only four record a time: the one at 500 ms just posts the inner one, which
  // is due at 500 ms + 1 s = 1500 ms.
  EXPECT_EQ(executor_.advance(10s), 5u);
  EXPECT_EQ(seen, (std::vector<Nanos>{1s, 1500ms, 2s, 3s}));
  EXPECT_EQ(clock_.monotonic(), 10s);
}

TEST_F(ManualExecutorTest, ContinuousDelayCountsTimeAsleepMonotonicDoesNot) {
  executor_.post_after(60s, note("C"), TimeBase::kContinuous);
  executor_.post_after(60s, note("M"), TimeBase::kMonotonic);
  clock_.suspend(90s);
  executor_.run_until_idle();
  EXPECT_EQ(log_, "C");
  // The suspension did not count for M, which still has its full 60 s to wait: 59 s here and the
  // last one below.
  executor_.advance(59s);
  EXPECT_EQ(log_, "C");
  executor_.advance(1s);
  EXPECT_EQ(log_, "CM");
}

TEST_F(ManualExecutorTest, ContinuousAndMonotonicWorkInterleaveByDueTime) {
  executor_.post_after(3s, note("m3"));
  executor_.post_after(2s, note("c2"), TimeBase::kContinuous);
  executor_.post_after(1s, note("m1"));
  executor_.advance(5s);
  EXPECT_EQ(log_, "m1c2m3");
}

TEST_F(ManualExecutorTest, HugeDelaySaturatesInsteadOfOverflowing) {
  // Moves the clock off zero, so that adding Nanos::max() to it would overflow if the sum did not
  // saturate.
  clock_.advance(1s);
  executor_.post_after(Nanos::max(), note("never"));
  executor_.advance(1000h);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(executor_.pending(), 1u);
}

}  // namespace
}  // namespace velk::platform
