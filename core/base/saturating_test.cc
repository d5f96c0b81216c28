/*
 * Checks saturating sums, differences, products and casts at the edges of their types, where plain
 * arithmetic would wrap or be undefined. Runtime tables cover the values, and static_asserts cover
 * which overload a call picks, so a wrong overload stops the build instead of failing a test.
 */
#include "core/base/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <type_traits>

namespace velk {
namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

struct SignedCase {
  int64_t a;
  int64_t b;
  // The three expected results for the pair in the order given; the difference is a minus b, so
  // swapping the operands needs a row of its own.
  int64_t sum;
  int64_t difference;
  int64_t product;
};

TEST(SaturatingTest, SignedStopsAtTheBoundOnTheSideOfTheOverflow) {
  // The bound follows the true result's sign. For kI64Min and -1 the product would be 2^63, one
  // above the maximum, so it stops at kI64Max; 0 minus kI64Min is the same 2^63. In the last row
  // -3e12 times 4e9 is -1.2e22, far below the minimum of about -9.2e18.
  const SignedCase cases[] = {
      {1, 2, 3, -1, 2},
      {kI64Max, 1, kI64Max, kI64Max - 1, kI64Max},
      {kI64Max, -1, kI64Max - 1, kI64Max, -kI64Max},
      {kI64Min, -1, kI64Min, kI64Min + 1, kI64Max},
      {kI64Min, 1, kI64Min + 1, kI64Min, kI64Min},
      {0, kI64Min, kI64Min, kI64Max, 0},
      {-1, kI64Min, kI64Min, kI64Max, kI64Max},
      {kI64Max, kI64Max, kI64Max, 0, kI64Max},
      {kI64Min, kI64Max, -1, kI64Min, kI64Min},
      {kI64Max, kI64Min, -1, kI64Max, kI64Min},
      {-3'000'000'000'000, 4'000'000'000, -2'996'000'000'000, -3'004'000'000'000, kI64Min},
  };
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum);
    EXPECT_EQ(saturating_sub(c.a, c.b), c.difference);
    EXPECT_EQ(saturating_mul(c.a, c.b), c.product);
  }
}

TEST(SaturatingTest, UnsignedStopsAtZeroAndTheMaximum) {
  EXPECT_EQ(saturating_add(kU64Max - 1, uint64_t{1}), kU64Max);
  EXPECT_EQ(saturating_add(kU64Max, uint64_t{1}), kU64Max);
  EXPECT_EQ(saturating_add(uint64_t{5}, uint64_t{6}), 11u);
  EXPECT_EQ(saturating_sub(uint64_t{5}, uint64_t{6}), 0u);
  EXPECT_EQ(saturating_sub(uint64_t{6}, uint64_t{5}), 1u);
  // kU64Max leaves a remainder of 3 when divided by 6, so one more than the quotient, times 6,
  // passes the maximum by 3 and saturates. The next line uses the quotient itself, whose product
  // is kU64Max - 3 and must come back exact.
  EXPECT_EQ(saturating_mul(kU64Max / 6 + 1, uint64_t{6}), kU64Max);
  EXPECT_EQ(saturating_mul(kU64Max / 6, uint64_t{6}), kU64Max / 6 * 6);
  EXPECT_EQ(saturating_add(kU32Max, uint32_t{1}), kU32Max);
  EXPECT_EQ(saturating_add(uint32_t{7}, uint32_t{8}), 15u);
}

// Mixed argument types resolve as they did before the narrower forms existed: to the u64
// or i64 form, never ambiguously and never to u32.
static_assert(std::is_same_v<decltype(saturating_add(uint32_t{1}, uint64_t{2})), uint64_t>);
static_assert(std::is_same_v<decltype(saturating_add(uint64_t{1}, uint32_t{2})), uint64_t>);
static_assert(std::is_same_v<decltype(saturating_add(int64_t{1}, 2)), int64_t>);
// The uint64_t template needs both arguments to have one type, so only the int64_t form is left
// and the uint32_t widens without loss.
static_assert(std::is_same_v<decltype(saturating_sub(int64_t{1}, uint32_t{2})), int64_t>);
static_assert(std::is_same_v<decltype(saturating_mul(int64_t{1}, 2)), int64_t>);
// The template matches exactly here, while both 64-bit forms would need conversions.
static_assert(std::is_same_v<decltype(saturating_add(uint32_t{1}, uint32_t{2})), uint32_t>);

TEST(SaturatingTest, CastClampsIntoTheTargetRange) {
  EXPECT_EQ(saturating_cast<uint32_t>(uint64_t{1} << 40), kU32Max);
  EXPECT_EQ(saturating_cast<uint32_t>(uint64_t{kU32Max}), kU32Max);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{-1}), 0u);
  EXPECT_EQ(saturating_cast<int64_t>(kU64Max), kI64Max);
  // A plain `<` against an unsigned zero would turn kI64Min into 2^63 and miss the lower bound;
  // std::cmp_less compares the true values.
  EXPECT_EQ(saturating_cast<uint64_t>(kI64Min), 0u);
  EXPECT_EQ(saturating_cast<int32_t>(int64_t{-5}), -5);
}

}  // namespace
}  // namespace velk
