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

// The value of each byte as a hexadecimal digit, or 0xff for any other byte: one load per
// digit where ids are read by the thousand.
constexpr std::array<uint8_t, 256> make_hex_table() {
  std::array<uint8_t, 256> table{};
  for (size_t b = 0; b < table.size(); ++b) {
    const int v = hex_value(static_cast<char>(b));
    table[b] = v < 0 ? 0xff : static_cast<uint8_t>(v);
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> kHexTable = make_hex_table();

// The byte of two digits at `at`; false when either is no hexadecimal digit.
inline bool read_byte(const char* at, uint8_t& out) {
  const uint8_t high = kHexTable[static_cast<unsigned char>(at[0])];
  const uint8_t low = kHexTable[static_cast<unsigned char>(at[1])];
  out = static_cast<uint8_t>(high << 4 | (low & 0xf));
  return ((high | low) & 0xf0) == 0;
}

// Reads 32 hexadecimal digits (`text` is 32 bytes long), or in the hyphenated form (36
// bytes) the same digits with the four hyphens at their places.
inline std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) {
  // Where each byte's two digits start in either form.
  static constexpr std::array<uint8_t, 16> kPlain = {0,  2,  4,  6,  8,  10, 12, 14,
                                                     16, 18, 20, 22, 24, 26, 28, 30};
  static constexpr std::array<uint8_t, 16> kHyphenated = {0,  2,  4,  6,  9,  11, 14, 16,
                                                          19, 21, 24, 26, 28, 30, 32, 34};
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  if (hyphenated && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) {
    return std::nullopt;
  }
  const std::array<uint8_t, 16>& starts = hyphenated ? kHyphenated : kPlain;
  Uuid uuid;
  bool ok = true;
  for (size_t i = 0; i < 16; ++i) ok &= read_byte(text.data() + starts[i], uuid.bytes[i]);
  if (!ok) return std::nullopt;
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

// The one text form the core writes (format_uuid()) appended to `out`.
inline void append_uuid(std::string& out, const Uuid& uuid) {
  char text[36];
  size_t at = 0;
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kLowerHexDigits[uuid.bytes[i] >> 4];
    text[at++] = kLowerHexDigits[uuid.bytes[i] & 0xf];
  }
  out.append(text, sizeof text);
}

// The one text form the core writes: 36 characters, lower-case hexadecimal in groups of
// 8, 4, 4, 4 and 12 joined by hyphens.
inline std::string format_uuid(const Uuid& uuid) {
  std::string out;
  out.reserve(36);
  append_uuid(out, uuid);
  return out;
}

}  // namespace velk
