/*
 * Turns wall-clock readings into Unix milliseconds, and lets tests replace the clock or hook named
 * fault points. Each replacement sits in a function-local static; while it is empty, readings come
 * from the system clock and fault points do nothing. A scoped object swaps its function in and
 * puts the previous one back when destroyed, so nested scopes must end in reverse order.
 */
#include "core/api/clock.h"

#include <time.h>

#include <limits>
#include <utility>

#include "core/api/test_seams.h"
#include "core/base/error_codes.h"

namespace velk::api {
namespace {

testing::ClockFunction& installed_clock() {
  static testing::ClockFunction clock;
  return clock;
}

testing::FaultHook& installed_fault_hook() {
  static testing::FaultHook hook;
  return hook;
}

}  // namespace

Result<int64_t> unix_ms_from_wall_time(WallTime time) {
  // 128-bit arithmetic: seconds near the i64 limit times 1,000 must not overflow before the
  // range check sees them.
  const __int128 ms = static_cast<__int128>(time.seconds) * 1000 + time.nanoseconds / 1'000'000;
  if (time.seconds < 0 || ms < 0) return errors::ffi::clock_before_epoch();
  // Must precede the cast: 9,223,372,036,854,775 s with 808,000,000 ns is exactly 2^63 ms, one
  // more than int64_t holds.
  if (ms > std::numeric_limits<int64_t>::max()) return errors::ffi::clock_out_of_range();
  return static_cast<int64_t>(ms);
}

WallTime read_wall_clock() {
  if (const auto& clock = installed_clock()) return clock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return WallTime{static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
}

Result<int64_t> clock_now_unix_ms() { return unix_ms_from_wall_time(read_wall_clock()); }

void fault_point(std::string_view activity) {
  if (const auto& hook = installed_fault_hook()) hook(activity);
}

namespace testing {

ScopedClock::ScopedClock(ClockFunction clock)
    : previous_(std::exchange(installed_clock(), std::move(clock))) {}
ScopedClock::~ScopedClock() { installed_clock() = std::move(previous_); }

ScopedFaultHook::ScopedFaultHook(FaultHook hook)
    : previous_(std::exchange(installed_fault_hook(), std::move(hook))) {}
ScopedFaultHook::~ScopedFaultHook() { installed_fault_hook() = std::move(previous_); }

}  // namespace testing
}  // namespace velk::api
