/*
 * Checks the digit split, the text layout built on it, and that the text parses back to the very
 * same double. The layout rows compare text rather than values, which is how -0.0 is told from
 * 0.0.
 */
#include "core/base/shortest_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velk {
namespace {

TEST(ShortestNumberTest, DigitsAndExponent) {
  // The exponent belongs to the first digit: 123.456 is 1.23456e2, so 2. The row for -2.5e-7
  // expects no sign, and 100.0 loses its trailing zeros to the exponent.
  const struct {
    double value;
    std::string digits;
    int exponent;
  } cases[] = {
      {1.0, "1", 0},          {0.1, "1", -1},
      {123.456, "123456", 2}, {1e300, "1", 300},
      {-2.5e-7, "25", -7},    {100.0, "1", 2},
      {5e-324, "5", -324},    {1.7976931348623157e308, "17976931348623157", 308},
  };
  for (const auto& c : cases) {
    const ShortestDigits d = shortest_digits(c.value);
    EXPECT_EQ(d.digits, c.digits) << c.value;
    EXPECT_EQ(d.exponent, c.exponent) << c.value;
  }
  // A float gets its own shortest digits, not those of its double widening.
  const ShortestDigits f = shortest_digits(0.7f);
  EXPECT_EQ(f.digits, "7");
  EXPECT_EQ(f.exponent, -1);
  EXPECT_EQ(shortest_digits(0.0).digits, "0");
}

TEST(ShortestNumberTest, F64Layout) {
  // Several rows sit on either side of a switch of layout: 1e15 fills 16 integer digits and stays
  // positional while 1e16 does not, and 0.00001 has four zeros after the point while 0.000001
  // would need five.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {-1.5, "-1.5"},
      {0.7, "0.7"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {1e300, "1e300"},
      {123.456, "123.456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_shortest_f64(c.value), c.text) << c.value;
  }
}

TEST(ShortestNumberTest, F64TextReadsBackAsTheSameValue) {
  // The last literal is 2^53 + 1, which no double can hold; it rounds to 9007199254740992, and
  // that is the value the text must give back.
  const double values[] = {0.1,
                           1.0 / 3,
                           2.0 / 3 * 1e-300,
                           6.02214076e23,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           9007199254740993.0};
  for (double v : values) {
    const std::string text = format_shortest_f64(v);
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    // from_chars stops quietly at the first character it cannot use, so the end pointer is what
    // proves that the whole text was a number.
    EXPECT_EQ(end, text.data() + text.size()) << text;
    EXPECT_EQ(back, v) << text;
  }
}

}  // namespace
}  // namespace velk
