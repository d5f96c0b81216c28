#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/ascii.h"

namespace velk {

// A UUID as its sixteen bytes in text order.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

namespace uuid_detail {

// Reads 32 hexadecimal digits; in the hyphenated form the four hyphens must stand at
// their places.
inline std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) {
  Uuid uuid;
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    if (digit % 2 == 0) {
      uuid.bytes[digit / 2] = static_cast<uint8_t>(v << 4);
    } else {
      uuid.bytes[digit / 2] |= static_cast<uint8_t>(v);
    }
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return uuid;
}

}  // namespace uuid_detail

// Parses the four textual forms a collector may send: 32 hexadecimal digits; the
// hyphenated 8-4-4-4-12 form; that form in braces; that form behind "urn:uuid:" (the prefix
// in either case). Digits may be in either case. Anything else, the empty text included,
// is refused.
inline std::optional<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return uuid_detail::read_digits(text, false);
    case 36:
      return uuid_detail::read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return uuid_detail::read_digits(text.substr(1, 36), true);
    case 45:
      if (!ascii_equal_ignoring_case(text.substr(0, 9), "urn:uuid:")) {
        return std::nullopt;
      }
      return uuid_detail::read_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

// The one text form the core writes: 36 characters, lower-case hexadecimal in groups of
// 8, 4, 4, 4 and 12 joined by hyphens.
inline std::string format_uuid(const Uuid& uuid) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex_byte(out, uuid.bytes[i]);
  }
  return out;
}

}  // namespace velk
