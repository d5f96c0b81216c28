#pragma once

// Saturating arithmetic for times (i64 milliseconds) and counters (u64): the engine's
// differences and totals stop at the type's bounds instead of wrapping.

#include <cstdint>
#include <limits>

namespace velk::api {

inline int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return std::numeric_limits<uint64_t>::max();
}

}  // namespace velk::api
