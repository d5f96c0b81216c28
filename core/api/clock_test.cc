/*
 * Checks the conversion to Unix milliseconds at its limits, and the switch between an installed
 * clock and the system clock. The conversion cases run from a table in which a null error text
 * marks an expected success. The second test reads through a scoped clock first, then lets it go
 * out of scope.
 */
#include "core/api/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <limits>

#include "core/api/test_seams.h"

namespace velk::api {
namespace {

// The division leaves a remainder of 807, so this many seconds plus 807 ms is the largest int64_t,
// and 808 ms is one too many.
constexpr int64_t kMaxSeconds =
    std::numeric_limits<int64_t>::max() / 1000;  // 9,223,372,036,854,775

TEST(Clock, WallTimeBecomesUnixMilliseconds) {
  struct Case {
    const char* name;
    WallTime time;
    int64_t ms;         // when the conversion succeeds
    const char* error;  // the whole error text otherwise
  };
  const Case cases[] = {
      {"epoch", {0, 0}, 0, nullptr},
      {"sub-millisecond part is dropped", {1, 999'999}, 1'000, nullptr},
      {"last nanosecond of a second", {1, 999'999'999}, 1'999, nullptr},
      {"today", {1'700'000'000, 123'456'789}, 1'700'000'000'123, nullptr},
      {"largest millisecond",
       {kMaxSeconds, 807'000'000},
       std::numeric_limits<int64_t>::max(),
       nullptr},
      {"2^63 ms", {kMaxSeconds, 808'000'000}, 0, "ffi.clock: system time is out of range"},
      {"largest second",
       {std::numeric_limits<int64_t>::max(), 999'999'999},
       0,
       "ffi.clock: system time is out of range"},
      {"just before the epoch",
       {-1, 999'999'999},
       0,
       "ffi.clock: second time provided was later than self"},
      {"far before the epoch",
       {std::numeric_limits<int64_t>::min(), 0},
       0,
       "ffi.clock: second time provided was later than self"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ms = unix_ms_from_wall_time(c.time);
    if (c.error == nullptr) {
      // Stops the test here on failure, before the value of a failed result is read.
      ASSERT_TRUE(ms.ok()) << ms.error().text();
      EXPECT_EQ(*ms, c.ms);
    } else {
      ASSERT_FALSE(ms.ok());
      EXPECT_EQ(ms.error().text(), c.error);
    }
  }
}

TEST(Clock, ReadsTheInstalledClockThenTheSystemClockAgain) {
  {
    // Reads as 42 * 1,000 + 5 = 42,005 ms until the block ends.
    testing::ScopedClock fixed([] { return WallTime{42, 5'000'000}; });
    auto ms = clock_now_unix_ms();
    ASSERT_TRUE(ms.ok());
    EXPECT_EQ(*ms, 42'005);
  }
  timespec before{};
  clock_gettime(CLOCK_REALTIME, &before);
  auto ms = clock_now_unix_ms();
  ASSERT_TRUE(ms.ok());
  // The fraction of `before` is dropped, so a later reading in the same second still passes; the
  // 60 seconds below allow for a slow run.
  EXPECT_GE(*ms, int64_t{before.tv_sec} * 1000);
  EXPECT_LT(*ms, (int64_t{before.tv_sec} + 60) * 1000);
}

}  // namespace
}  // namespace velk::api
