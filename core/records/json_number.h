#pragma once

// Numbers as the record reader reads them: the kind the syntax gives a number, the judgement
// by a member's type, decimal text to double, and the digits error texts show. Internal to
// the record reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace velk::records::json_detail {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A number as the syntax reads it, before a member's type judges it.
struct Number {
  enum class Kind : uint8_t { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// "integer `7`", "floating point `1.5`".
std::string describe(const Number& n);

// The shortest round-trip digits of a double in the layout error texts use.
std::string format_f64(double value);

Status visit_unsigned(const Number& n, uint64_t max, std::string_view expected, uint64_t& out);
Status visit_i64(const Number& n, int64_t& out);
float number_to_f32(const Number& n);

// `text` is a syntactically valid JSON number.
double decimal_to_double(std::string_view text);

}  // namespace velk::records::json_detail
