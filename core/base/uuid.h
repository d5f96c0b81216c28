#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// A UUID as its sixteen bytes in text order.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

namespace uuid_detail {

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

inline bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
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
      if (!uuid_detail::equals_ascii_ignoring_case(text.substr(0, 9), "urn:uuid:")) {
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
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[uuid.bytes[i] >> 4]);
    out.push_back(kDigits[uuid.bytes[i] & 0xf]);
  }
  return out;
}

}  // namespace velk
