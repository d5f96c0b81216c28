/*
 * Judges numbers by the type of the member that receives them and turns decimal text into doubles.
 * A `Number` carries its kind as unsigned, signed or float, and that kind decides between a value
 * error, for an integer out of range, and a type error, for a float where an integer is wanted.
 * Floats narrow without errors. Decimal text is first reduced to bounded digits and an exponent,
 * then converted under the C locale.
 */
#include "core/records/json_number.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/base/shortest_number.h"
#include "core/records/json_read_errors.h"
#include "core/records/json_reader.h"

namespace velk::records::json_detail {

// Error texts show a finite value in the shared shortest-digit layout ("1e300", "1.5e-7",
// "3.0") and name NaN and the infinities, with the sign bit's "-" in front.
std::string format_f64(double value) {
  if (std::isfinite(value)) return format_shortest_f64(value);
  // The sign bit is read directly because a NaN compares false with zero and would lose its sign.
  std::string out = std::signbit(value) ? "-" : "";
  out.append(std::isnan(value) ? "NaN" : "inf");
  return out;
}

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      return describe_unsigned(n.u);
    case Number::Kind::kSigned:
      return describe_signed(n.i);
    case Number::Kind::kFloat:
      break;
  }
  return describe_float(n.f);
}

// ---- Judging numbers by the member's type ----------------------------------------------

Status visit_unsigned(const Number& n, uint64_t max, std::string_view expected, uint64_t& out) {
  // A float is refused even when it is whole, so 3.0 is a type error for an unsigned member. The
  // limit is inclusive, and `out` is untouched on failure.
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      if (n.u <= max) {
        out = n.u;
        return Status();
      }
      return invalid_value_error(describe_unsigned(n.u), expected);
    case Number::Kind::kSigned:  // always negative
      return invalid_value_error(describe_signed(n.i), expected);
    case Number::Kind::kFloat:
      break;
  }
  return invalid_type_error(describe_float(n.f), expected);
}

Status visit_i64(const Number& n, int64_t& out) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      // Compared as unsigned, before the cast: 9223372036854775808 is one above the int64_t
      // maximum and would otherwise turn negative.
      if (n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(n.u);
        return Status();
      }
      return invalid_value_error(describe_unsigned(n.u), "i64");
    case Number::Kind::kSigned:
      out = n.i;
      return Status();
    case Number::Kind::kFloat:
      break;
  }
  return invalid_type_error(describe_float(n.f), "i64");
}

// To the nearest float; beyond the largest float (from its midpoint with 2^128 on) an
// infinity of the same sign.
float to_f32(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Values past the float range are settled here because casting them directly is undefined. Those
  // below the midpoint become the largest float, the midpoint itself an infinity.
  if (std::fabs(d) > kMax) {
    const float bound = std::fabs(d) >= kOverflow ? std::numeric_limits<float>::infinity()
                                                  : std::numeric_limits<float>::max();
    return d < 0 ? -bound : bound;
  }
  return static_cast<float>(d);
}

float number_to_f32(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      // Integers go straight to float and are rounded once; passing through double first could
      // round twice.
      return static_cast<float>(n.u);
    case Number::Kind::kSigned:
      return static_cast<float>(n.i);
    case Number::Kind::kFloat:
      break;
  }
  return to_f32(n.f);
}

// ---- Decimal text to double -----------------------------------------------------------

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// `text` is a syntactically valid JSON number. Very long digit strings are cut to their
// leading digits so the conversion stays bounded.
double decimal_to_double(std::string_view text) {
  constexpr size_t kMaxDigits = 800;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::string digits;
  int64_t exponent = 0;
  // Keeps the value as `digits` times ten to the `exponent`. For 0.0125 the integer zero is
  // dropped, the fraction zero gives -1, and 1, 2 and 5 bring it to -4, so the result is 125e-4.
  // Past the digit limit, a dropped integer digit raises the exponent, while a dropped fraction
  // digit changes nothing.
  auto take_digit = [&](char c, bool fraction) {
    if (digits.empty() && c == '0') {
      if (fraction) --exponent;
      return;
    }
    if (digits.size() < kMaxDigits) {
      digits.push_back(c);
      if (fraction) --exponent;
    } else if (!fraction) {
      ++exponent;
    }
  };
  while (i < text.size() && is_digit(text[i])) take_digit(text[i++], false);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) take_digit(text[i++], true);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    int64_t written = 0;
    while (i < text.size() && is_digit(text[i])) {
      // The cap keeps the running product far from int64_t overflow, however many exponent digits
      // are written.
      written = std::min<int64_t>(written * 10 + (text[i++] - '0'), 1'000'000'000);
    }
    exponent += exponent_negative ? -written : written;
  }
  // Zero is settled here whatever its exponent, and -0 keeps its sign.
  if (digits.empty()) return negative ? -0.0 : 0.0;
  // With at most 800 digits, exponents this far out already give infinity or zero, so clamping
  // does not change the result.
  exponent = std::clamp<int64_t>(exponent, -100'000, 100'000);
  std::string normalized = negative ? "-" : "";
  normalized += digits;
  normalized += 'e';
  normalized += std::to_string(exponent);
  return strtod_l(normalized.c_str(), nullptr, c_locale());
}

}  // namespace velk::records::json_detail
