#include "core/records/json_number.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/records/json_read_errors.h"
#include "core/records/json_reader.h"

namespace velk::records::json_detail {

// The shortest round-trip digits of a double in the layout error texts use: positional
// up to 16 integer digits and down to four leading zeros after the point, exponent
// notation ("1e300", "1.5e-7") otherwise; a whole number keeps ".0".
std::string format_f64(double value) {
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out.append("0.0");
    return out;
  }
  if (!std::isfinite(magnitude)) {
    out.append(std::isnan(magnitude) ? "NaN" : "inf");
    return out;
  }
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e10 = 0;
  std::string_view exponent_text = text.substr(e_at + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), e10);

  const int length = static_cast<int>(digits.size());
  const int k = e10 - (length - 1);  // exponent of the last digit
  const int kk = length + k;         // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out.append(digits);
    out.append(static_cast<size_t>(kk - length), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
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
      written = std::min<int64_t>(written * 10 + (text[i++] - '0'), 1'000'000'000);
    }
    exponent += exponent_negative ? -written : written;
  }
  if (digits.empty()) return negative ? -0.0 : 0.0;
  exponent = std::clamp<int64_t>(exponent, -100'000, 100'000);
  std::string normalized = negative ? "-" : "";
  normalized += digits;
  normalized += 'e';
  normalized += std::to_string(exponent);
  return strtod_l(normalized.c_str(), nullptr, c_locale());
}

}  // namespace velk::records::json_detail
