/*
 * Compares the machine-backed clock with direct clock_gettime readings, then drives the fake clock
 * through hand-computed steps. The real clock can only be checked within tolerances, while the
 * fake one must match exactly. The fake clock keeps three readings, and the cases show which of
 * them each call may move, and that negative steps and overflow leave time standing or capped.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <limits>

namespace velk::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemClockTest, ReadsTheMachineClocks) {
  SystemClock& clock = SystemClock::instance();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t expected_ms = int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
  EXPECT_NEAR(static_cast<double>(clock.wall_unix_ms()), static_cast<double>(expected_ms), 1000);

  // The reference is taken before the clock is read, so continuous() can only be equal or later.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const Nanos boot = std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
  EXPECT_GE(clock.continuous(), boot);
  EXPECT_LT(clock.continuous() - boot, 1s);
  // Continuous time counts suspend as well, so it is never behind monotonic time.
  EXPECT_GE(clock.continuous() + 1ms, clock.monotonic());

  Nanos a = clock.monotonic();
  Nanos b = clock.monotonic();
  EXPECT_LE(a, b);
}

TEST(SystemClockTest, WaitUntilReturnsAtThePastDeadline) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  const Nanos start = SystemClock::instance().monotonic();
  // Nobody notifies cv, so only the deadline or a spurious wake-up ends this wait; hence the bound
  // below is far under 20 ms.
  SystemClock::instance().wait_until(cv, lock, start + 20ms);
  EXPECT_GE(SystemClock::instance().monotonic() - start, 1ms);  // it waited, not returned at once
  SystemClock::instance().wait_until(cv, lock, start);          // past: returns at once
}

TEST(FakeClockTest, MovesOnlyWhenTold) {
  FakeClock clock(1'000, 5s, 7s);
  EXPECT_EQ(clock.wall_unix_ms(), 1'000);
  EXPECT_EQ(clock.monotonic(), 5s);
  EXPECT_EQ(clock.continuous(), 7s);
  clock.advance(1500ms);
  EXPECT_EQ(clock.wall_unix_ms(), 2'500);
  EXPECT_EQ(clock.monotonic(), 6500ms);
  EXPECT_EQ(clock.continuous(), 8500ms);
  clock.advance(-10s);  // never backwards
  EXPECT_EQ(clock.monotonic(), 6500ms);
  clock.advance_to(10s);
  EXPECT_EQ(clock.monotonic(), 10s);
  clock.advance_to(1s);
  EXPECT_EQ(clock.monotonic(), 10s);
  clock.set_wall_unix_ms(42);  // the wall clock alone may go back
  EXPECT_EQ(clock.wall_unix_ms(), 42);
  EXPECT_EQ(clock.monotonic(), 10s);
}

TEST(FakeClockTest, SuspendMovesWallAndContinuousTimeOnly) {
  FakeClock clock(1'000, 5s, 5s);
  clock.suspend(60s);
  EXPECT_EQ(clock.wall_unix_ms(), 61'000);
  EXPECT_EQ(clock.continuous(), 65s);
  EXPECT_EQ(clock.monotonic(), 5s);
  clock.suspend(-1s);
  EXPECT_EQ(clock.continuous(), 65s);
}

TEST(FakeClockTest, SaturatesAtTheEndOfTheRange) {
  FakeClock clock(std::numeric_limits<int64_t>::max() - 1, Nanos(0), Nanos(0));
  // The wall clock starts 1 ms below its maximum, so this step of about 9.2e12 ms would overflow
  // it. Monotonic time starts at 0 and lands exactly on the maximum; the next 1 s step is what
  // would overflow it.
  clock.advance(Nanos::max());
  EXPECT_EQ(clock.monotonic(), Nanos::max());
  EXPECT_EQ(clock.wall_unix_ms(), std::numeric_limits<int64_t>::max());
  clock.advance(1s);
  EXPECT_EQ(clock.monotonic(), Nanos::max());
}

}  // namespace
}  // namespace velk::platform
