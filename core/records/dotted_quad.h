#pragma once

// The IPv4 dotted-quad form that stored records hold, read without the C library. Internal
// to the record reader, which keeps the C library's parse (through parse_ip_literal) for
// everything this refuses.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/ip_address.h"

namespace velk::records {

// Four decimal numbers of 0 to 255 joined by single dots, each without a leading zero
// (the lone digit 0 aside) and nothing else: exactly the texts inet_pton(AF_INET, ...)
// accepts, with the same address. Anything else is nothing.
inline std::optional<IpAddress> parse_dotted_quad(std::string_view text) {
  IpAddress address;
  size_t i = 0;
  const size_t n = text.size();
  for (size_t octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (i >= n || text[i] != '.') return std::nullopt;
      ++i;
    }
    const size_t start = i;
    unsigned value = 0;
    while (i < n && i - start < 3 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address.bytes[octet] = static_cast<uint8_t>(value);
  }
  if (i != n) return std::nullopt;
  address.family = IpAddress::Family::kV4;
  return address;
}

}  // namespace velk::records
