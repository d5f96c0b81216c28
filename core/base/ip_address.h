#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// An IPv4 or IPv6 address as bytes. IPv4 uses the first four bytes.
struct IpAddress {
  enum class Family : uint8_t { kV4, kV6 };

  Family family = Family::kV4;
  std::array<uint8_t, 16> bytes{};

  static IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IpAddress v6(const std::array<uint8_t, 16>& bytes);

  bool is_v4() const { return family == Family::kV4; }
  bool is_v6() const { return family == Family::kV6; }
  // True for ::ffff:a.b.c.d.
  bool is_v4_mapped() const;

  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

// Parses a plain address literal ("10.0.0.1", "2001:db8::1", "::ffff:10.0.0.1").
// No surrounding blanks, brackets, zone or port: callers that accept those strip them first.
std::optional<IpAddress> parse_ip_literal(std::string_view text);

// The one text form of an address in the whole core: dotted quad for IPv4, RFC 5952 for
// IPv6 (lower case, no leading zeros, the longest run of two or more zero groups as "::",
// the first such run on a tie). IPv4-mapped addresses keep a dotted tail
// ("::ffff:10.0.0.1"); every other address, ::/96 included, is written in hexadecimal.
std::string format_ip(const IpAddress& address);

}  // namespace velk
