#pragma once

// Saturating arithmetic for times (i64 milliseconds), counters (u64) and the u32 counts of
// stored records: a sum, difference or product stops at the type's bounds instead of
// wrapping, so a hostile or damaged stored value can never turn into undefined behaviour
// or a wrapped-around time.

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace velk {

namespace saturating_detail {

template <std::integral T>
constexpr T add(T a, T b) {
  T out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <std::integral T>
constexpr T sub(T a, T b) {
  T out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return 0;
  }
}

template <std::integral T>
constexpr T mul(T a, T b) {
  T out;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return (a < 0) == (b < 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return std::numeric_limits<T>::max();
  }
}

}  // namespace saturating_detail

// The signed time and unsigned counter forms take any argument that converts, as they
// always have. The other widths (u32 counts, u64 differences and products) are chosen only
// when both arguments already have that exact type, so adding them never makes a call with
// mixed types ambiguous or quietly narrower.
constexpr int64_t saturating_add(int64_t a, int64_t b) { return saturating_detail::add(a, b); }
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) { return saturating_detail::add(a, b); }
template <std::same_as<uint32_t> T>
constexpr T saturating_add(T a, T b) {
  return saturating_detail::add(a, b);
}

constexpr int64_t saturating_sub(int64_t a, int64_t b) { return saturating_detail::sub(a, b); }
template <std::same_as<uint64_t> T>
constexpr T saturating_sub(T a, T b) {
  return saturating_detail::sub(a, b);
}

constexpr int64_t saturating_mul(int64_t a, int64_t b) { return saturating_detail::mul(a, b); }
template <std::same_as<uint64_t> T>
constexpr T saturating_mul(T a, T b) {
  return saturating_detail::mul(a, b);
}

// `value` clamped into To's range (a count of u64 stored as u32, a negative time as 0).
template <std::integral To, std::integral From>
constexpr To saturating_cast(From value) {
  if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(value, std::numeric_limits<To>::max()))
    return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

}  // namespace velk
