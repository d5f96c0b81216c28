/*
 * Turns a floating-point value into its shortest digits and a decimal exponent by taking
 * std::to_chars's scientific text apart, then lays a double out from those two parts. The sign is
 * dropped before the split, so the formatter writes it itself.
 */
#include "core/base/shortest_number.h"

#include <charconv>
#include <cmath>

namespace velk {
namespace {

// to_chars's scientific form ("1.2345e+07") taken apart into digits and exponent.
ShortestDigits split_scientific(std::string_view text) {
  ShortestDigits out;
  // For "1.2345e+07" the loop collects "12345" and the part after the 'e' gives 7.
  const size_t e_at = text.find('e');
  for (char c : text.substr(0, e_at)) {
    if (c != '.') out.digits.push_back(c);
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  if (e_at == std::string_view::npos) return out;
  std::string_view exponent_text = text.substr(e_at + 1);
  // std::from_chars accepts a leading minus but not a plus, so with the plus left in, the exponent
  // would stay 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), out.exponent);
  return out;
}

}  // namespace

ShortestDigits shortest_digits(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  if (ec != std::errc()) return {"0", 0};
  return split_scientific(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

ShortestDigits shortest_digits(float value) {
  char buffer[32];
  // std::fabs keeps a float a float, so to_chars picks the digits that tell floats apart; widened
  // to double, 0.7f would give 0.699999988079071.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  if (ec != std::errc()) return {"0", 0};
  return split_scientific(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

std::string format_shortest_f64(double value) {
  std::string out;
  // signbit rather than `value < 0`, which is false for -0.0.
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
    return out;
  }
  const ShortestDigits shortest = shortest_digits(value);
  const std::string& digits = shortest.digits;
  const int length = static_cast<int>(digits.size());
  const int point = shortest.exponent + 1;  // digits before the decimal point
  // Must come before the next branch: when point equals length, as for 3.0, that one would end the
  // text at the bare point. For 1e15 the point is 16 and the length 1, so 15 zeros are added.
  if (point >= length && point <= 16) {
    out.append(digits);
    out.append(static_cast<size_t>(point - length), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    // For 0.00001 the exponent is -5 and the point -4, so four zeros precede the "1".
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // to_string writes a minus but no plus and no padding, giving "1e16" and "1.5e-7".
    out.append(std::to_string(shortest.exponent));
  }
  return out;
}

}  // namespace velk
