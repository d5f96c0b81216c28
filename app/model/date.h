#pragma once

#include <cstdint>

namespace velk::app {

// A point in time as seconds since 1 January 1970, UTC, with sub-second precision. Values
// from the core arrive as Unix milliseconds and are divided by 1,000.
struct Date {
  double secondsSince1970 = 0;

  static Date fromUnixMilliseconds(int64_t ms) { return Date{static_cast<double>(ms) / 1000.0}; }

  friend bool operator==(const Date&, const Date&) = default;
};

}  // namespace velk::app
