/*
 * Decides whether an address is publicly routable by ruling out special ranges. Text is parsed as
 * IPv4 first, then as IPv6, and anything unreadable counts as not public. IPv4 addresses mapped
 * into IPv6 go through the same IPv4 rules.
 */
#include "platform/parsers/public_address.h"

#include <arpa/inet.h>

#include <array>
#include <string>

namespace velk::platform {

bool is_public_ipv4(std::span<const uint8_t> bytes) {
  if (bytes.size() != 4) return false;
  const unsigned a = bytes[0], b = bytes[1], c = bytes[2];
  if (a == 0 || a == 10 || a == 127) return false;
  // From 224 upward lie multicast, reserved space and broadcast.
  if (a > 223) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return true;
}

bool is_public_ip_address(std::string_view text) {
  // inet_pton reads a C string: an embedded NUL would hide the rest of the text.
  if (text.find('\0') != std::string_view::npos || text.size() > 64) return false;
  const std::string c_text(text);
  std::array<uint8_t, 16> b{};
  if (inet_pton(AF_INET, c_text.c_str(), b.data()) == 1) {
    return is_public_ipv4(std::span<const uint8_t>(b.data(), 4));
  }
  if (inet_pton(AF_INET6, c_text.c_str(), b.data()) != 1) return false;

  // Both ends are inclusive.
  auto zero = [&](size_t from, size_t to) {
    for (size_t i = from; i <= to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  if (zero(0, 9) && b[10] == 0xFF && b[11] == 0xFF) {
    return is_public_ipv4(std::span<const uint8_t>(b.data() + 12, 4));
  }
  if (zero(0, 15)) return false;
  if (zero(0, 14) && b[15] == 1) return false;
  if ((b[0] & 0xFE) == 0xFC) return false;
  if (b[0] == 0xFF) return false;
  if (b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF) return false;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;
  // Only 2000::/3 is global unicast.
  if ((b[0] & 0xE0) != 0x20) return false;
  // Excludes the documentation range 3fff::/20: 3fff:fff:: is rejected, 3fff:1000:: accepted.
  if (b[0] == 0x3F && b[1] == 0xFF) return b[2] > 0x0F;
  return true;
}

}  // namespace velk::platform
