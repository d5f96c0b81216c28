/*
 * Checks the repeating timer on a manual executor and fake clock, recording the time of each run.
 * Advancing the executor stops at each due time, so runs land exactly on the interval's multiples.
 * Advancing only the clock imitates a busy executor, which is how missed periods are produced.
 */
#include "platform/exec/repeating_timer.h"

#include <gtest/gtest.h>

#include "platform/exec/manual_executor.h"

namespace velk::platform {
namespace {

using namespace std::chrono_literals;

class RepeatingTimerTest : public testing::Test {
 protected:
  FakeClock clock_;
  ManualExecutor executor_{clock_};
  std::vector<Nanos> runs_;
  std::function<void()> record() {
    return [this] { runs_.push_back(clock_.monotonic()); };
  }
};

TEST_F(RepeatingTimerTest, FiresAtStartThenEveryInterval) {
  RepeatingTimer timer;
  timer.start(executor_, 120s, /*fire_now=*/true, record());
  executor_.advance(600s);
  // Both ends count: the run at 0 s is due at once and the one at 600 s falls exactly on the
  // target, giving six runs.
  EXPECT_EQ(runs_, (std::vector<Nanos>{0s, 120s, 240s, 360s, 480s, 600s}));
  EXPECT_TRUE(timer.running());
}

TEST_F(RepeatingTimerTest, WithoutFireNowTheFirstRunWaitsOneInterval) {
  RepeatingTimer timer;
  timer.start(executor_, 900s, /*fire_now=*/false, record());
  executor_.advance(899s);
  EXPECT_TRUE(runs_.empty());
  // 899 s + 1801 s = 2700 s, so the third run is due exactly at the end.
  executor_.advance(1801s);
  EXPECT_EQ(runs_, (std::vector<Nanos>{900s, 1800s, 2700s}));
}

TEST_F(RepeatingTimerTest, CancelStopsFurtherRuns) {
  RepeatingTimer timer;
  timer.start(executor_, 1s, true, record());
  executor_.advance(2s);
  timer.cancel();
  EXPECT_FALSE(timer.running());
  executor_.advance(10s);
  // The three runs are those at 0 s, 1 s and 2 s, all before the cancel.
  EXPECT_EQ(runs_.size(), 3u);
}

TEST_F(RepeatingTimerTest, WorkMayCancelItsOwnTimer) {
  RepeatingTimer timer;
  int count = 0;
  timer.start(executor_, 1s, true, [&] {
    // The third run is already booked when the second one's work starts, so cancel() has to
    // withdraw it.
    if (++count == 2) timer.cancel();
  });
  executor_.advance(10s);
  EXPECT_EQ(count, 2);
}

TEST_F(RepeatingTimerTest, DestroyedTimerNeverRunsAgain) {
  {
    RepeatingTimer timer;
    timer.start(executor_, 1s, false, record());
  }
  executor_.advance(5s);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(RepeatingTimerTest, MissedPeriodsGiveOneRunAndKeepTheGrid) {
  RepeatingTimer timer;
  timer.start(executor_, 10s, false, record());
  clock_.advance(35s);  // the executor was busy through three periods
  executor_.run_until_idle();
  EXPECT_EQ(runs_, (std::vector<Nanos>{35s}));
  // The late run set the next due time to 40 s, not 45 s, so 5 s more is enough.
  executor_.advance(5s);
  EXPECT_EQ(runs_, (std::vector<Nanos>{35s, 40s}));
}

TEST_F(RepeatingTimerTest, RestartReplacesTheSchedule) {
  RepeatingTimer timer;
  timer.start(executor_, 1s, false, record());
  timer.start(executor_, 5s, false, record());
  executor_.advance(10s);
  // Had the first schedule survived, runs at 1 s, 2 s and so on would appear here too.
  EXPECT_EQ(runs_, (std::vector<Nanos>{5s, 10s}));
}

TEST_F(RepeatingTimerTest, IntervalBelowOneMillisecondIsRaised) {
  RepeatingTimer timer;
  timer.start(executor_, Nanos(0), false, record());
  executor_.advance(3ms);
  EXPECT_EQ(runs_.size(), 3u);
}

}  // namespace
}  // namespace velk::platform
