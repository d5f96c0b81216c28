#pragma once

#include <cstdint>

#include "core/base/result.h"

namespace velk::api {

// The wall clock as the operating system reports it: seconds since 1970-01-01 UTC (negative
// before it) and the nanoseconds within that second (0 to 999,999,999).
struct WallTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

// Milliseconds since the epoch: whole seconds times 1,000 plus the nanoseconds divided by
// 1,000,000. A time before the epoch fails with "ffi.clock" "second time provided was later
// than self"; one of 2^63 ms or more with "ffi.clock" "system time is out of range".
Result<int64_t> unix_ms_from_wall_time(WallTime time);

// Reads the wall clock (the installed test clock, if any) and converts it as above. This is
// the `now` the boundary hands to the engine; the engine itself never reads a clock.
Result<int64_t> clock_now_unix_ms();

// The clock reading itself, without conversion.
WallTime read_wall_clock();

}  // namespace velk::api
