/*
 * Builds UUID-shaped ids from two 64-bit halves, a salt and a cookie. A socket's own flow prints
 * both as they are, while a datagram destination is first hashed together with the cookie and then
 * printed behind the complemented salt. Both paths end in FlowIdText, so the layout is decided in
 * one place.
 */
#include "network-filter/flow_id.h"

#include <cstdio>
#include <fstream>

namespace velk::network_filter {

std::string FlowIdText(std::uint64_t salt, std::uint64_t cookie) {
  // Holds 32 digits, four hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%04X-%012llX",
                static_cast<unsigned>(salt >> 32), static_cast<unsigned>((salt >> 16) & 0xffff),
                static_cast<unsigned>(salt & 0xffff), static_cast<unsigned>(cookie >> 48),
                static_cast<unsigned long long>(cookie & 0xffffffffffffULL));
  return text;
}

std::string DatagramFlowIdText(std::uint64_t salt, std::uint64_t cookie, std::uint8_t family,
                               const std::array<std::uint8_t, 16>& address, std::uint16_t port) {
  // FNV-1a over the socket and its destination; the salt is turned so that these ids live
  // apart from the sockets' own, whatever the cookie.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  // Feeds the low byte first whatever the host's byte order: port 53 goes in as 0x35, then 0x00.
  auto mix = [&hash](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash = (hash ^ ((value >> (8 * i)) & 0xff)) * 0x100000001B3ULL;
    }
  };
  mix(cookie, 8);
  mix(family, 1);
  for (std::uint8_t byte : address) mix(byte, 1);
  mix(port, 2);
  return FlowIdText(~salt, hash);
}

std::optional<std::uint64_t> SaltFromBootId(std::string_view boot_id) {
  std::uint64_t salt = 0;
  int digits = 0;
  for (char c : boot_id) {
    // Parsing ends at the sixteenth digit, so whatever follows it, a newline included, is not
    // checked.
    if (digits == 16) break;
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else if (c == '-') {
      continue;
    } else {
      return std::nullopt;
    }
    salt = (salt << 4) | static_cast<std::uint64_t>(value);
    ++digits;
  }
  if (digits < 16) return std::nullopt;
  return salt;
}

std::uint64_t ReadBootSalt() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string text;
  std::getline(in, text);
  // A failed read leaves the text empty, which has too few digits and so gives 0.
  return SaltFromBootId(text).value_or(0);
}

}  // namespace velk::network_filter
