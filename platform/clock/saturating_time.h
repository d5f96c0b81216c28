#pragma once

// Time sums that stop at the ends of their range instead of overflowing: delays and
// intervals come from callers and settings.

#include <chrono>
#include <cstdint>
#include <limits>

namespace velk::platform {

inline std::chrono::nanoseconds saturating_add(std::chrono::nanoseconds a,
                                               std::chrono::nanoseconds b) {
  int64_t sum;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    sum = b.count() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return std::chrono::nanoseconds(sum);
}

inline std::chrono::nanoseconds saturating_sub(std::chrono::nanoseconds a,
                                               std::chrono::nanoseconds b) {
  int64_t difference;
  if (__builtin_sub_overflow(a.count(), b.count(), &difference)) {
    difference =
        b.count() < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return std::chrono::nanoseconds(difference);
}

inline int64_t saturating_add_ms(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    sum = b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace velk::platform
