#pragma once

// ASCII-only text helpers. Letter case outside A-Z and a-z, and every byte >= 0x80, is left
// alone: these serve identifiers, schemes, host names and hexadecimal digits, where the
// Unicode case mapping would be wrong (ICU serves the texts that need it).

#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

constexpr char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// A-Z lower-cased in place; every other byte kept.
inline void ascii_lower_in_place(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  ascii_lower_in_place(out);
  return out;
}

// Same length and equal once A-Z are lower-cased on both sides.
constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Two hexadecimal digits of `byte`, high nibble first.
inline void append_hex_byte(std::string& out, uint8_t byte, bool upper_case = false) {
  const char* digits = upper_case ? kUpperHexDigits : kLowerHexDigits;
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xf]);
}

// Lower-case hexadecimal text of the bytes, two digits each (digests, fingerprints).
inline std::string lower_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_hex_byte(out, static_cast<uint8_t>(c));
  return out;
}

}  // namespace velk
