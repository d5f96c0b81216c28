#pragma once

// The shortest decimal digits that read back as the same binary floating-point value
// (std::to_chars picks them, nearest to the exact value on a tie), split into digits and a
// decimal exponent so that each text form (the record writer's, the AI documents', the
// reader's error texts) only decides where the point goes.

#include <string>
#include <string_view>

namespace velk {

struct ShortestDigits {
  // No sign, no point, no trailing zeros (a single "0" for zero), at least one digit.
  std::string digits;
  // Decimal exponent of the first digit: the value is 0.d1d2... * 10^(exponent + 1).
  int exponent = 0;
};

// For a finite value; the sign is ignored.
ShortestDigits shortest_digits(double value);
ShortestDigits shortest_digits(float value);

// The layout most JSON float printers use for a finite double: positional while the point
// lies within 16 integer digits and down to four zeros after it, a whole number with ".0"
// ("3.0", "0.00001", "1e16", "1e-6"), exponent notation otherwise with a "-" only for a
// negative exponent. A negative value (-0 included) starts with "-".
std::string format_shortest_f64(double value);

}  // namespace velk
