/*
 * Builds, parses and prints IP addresses held as a family and 16 bytes in network order. Parsing
 * leaves the syntax to inet_pton, trying IPv4 before IPv6. Formatting is done by hand, so that one
 * address has one spelling whichever way it was typed.
 */
#include "core/base/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/base/ascii.h"

namespace velk {

IpAddress IpAddress::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress ip;
  ip.family = Family::kV4;
  // Bytes 4 to 15 stay zero from the default initializer; the defaulted comparison covers all 16,
  // so they must be equal for equal IPv4 addresses.
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

IpAddress IpAddress::v6(const std::array<uint8_t, 16>& bytes) {
  IpAddress ip;
  ip.family = Family::kV6;
  ip.bytes = bytes;
  return ip;
}

bool IpAddress::is_v4_mapped() const {
  if (!is_v6()) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  // inet_pton needs a terminated string; an address literal is never longer than this.
  char buffer[64];
  // The >= keeps one byte of the buffer free for the terminator: 63 characters are the most that
  // fit.
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  // inet_pton stops at the first NUL, so "10.0.0.1" followed by a NUL and anything else
  // would pass as 10.0.0.1; a literal never holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';

  IpAddress ip;
  if (inet_pton(AF_INET, buffer, ip.bytes.data()) == 1) {
    ip.family = IpAddress::Family::kV4;
    return ip;
  }
  if (inet_pton(AF_INET6, buffer, ip.bytes.data()) == 1) {
    ip.family = IpAddress::Family::kV6;
    return ip;
  }
  return std::nullopt;
}

namespace {

void append_dotted(std::string& out, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    out += std::to_string(b[i]);
  }
}

void append_hex_group(std::string& out, unsigned group) {
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned nibble = (group >> shift) & 0xf;
    // Skips leading zeros but always prints the last digit: 0x0db8 gives "db8" and 0 gives "0".
    if (nibble || started || shift == 0) {
      out.push_back(kLowerHexDigits[nibble]);
      started = true;
    }
  }
}

}  // namespace

std::string format_ip(const IpAddress& address) {
  std::string out;
  if (address.is_v4()) {
    append_dotted(out, address.bytes.data());
    return out;
  }
  if (address.is_v4_mapped()) {
    out = "::ffff:";
    append_dotted(out, address.bytes.data() + 12);
    return out;
  }

  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (address.bytes[2 * i] << 8) | address.bytes[2 * i + 1];

  // Longest run of zero groups, at least two long; the first one wins a tie.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict > keeps the earlier of two equal runs: in 2001:db8:0:0:1:0:0:1 the runs start at
    // groups 2 and 5, and 2 stays.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // With -1 no index matches below, so a lone zero group is printed as "0".
  if (best_len < 2) best_start = -1;

  for (int i = 0; i < 8;) {
    if (i == best_start) {
      out += "::";
      i += best_len;
      continue;
    }
    // No separator at the start or right after "::", which already ends in a colon. For
    // 1:0:0:2:0:0:0:3 the run starts at group 4 with length 3, giving "1:0:0:2", then "::", then
    // "3".
    if (!out.empty() && out.back() != ':') out.push_back(':');
    append_hex_group(out, groups[i]);
    ++i;
  }
  return out;
}

}  // namespace velk
