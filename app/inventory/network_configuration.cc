/*
 * Picks the default route with the lowest metric out of the text of the Linux IPv4 and IPv6 route
 * tables, and the distinct name servers out of resolv.conf text. The functions work on text passed
 * in and keep no state. A line that is too short or has a malformed required field is skipped, so
 * one bad line does not hide the others.
 */
#include "app/inventory/network_configuration.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/inventory/listing_lines.h"
#include "platform/parsers/tool_output.h"

namespace velk::inventory {
namespace {

// These match the kernel's RTF_UP and RTF_GATEWAY bits, which both tables use.
constexpr uint32_t kRouteUp = 0x1;
constexpr uint32_t kRouteGateway = 0x2;

// Accepts bare hexadecimal digits in either case, without sign or prefix: "1F" gives 1 * 16 + 15 =
// 31. Callers allow at most 8 digits, so the 64-bit value cannot overflow.
std::optional<uint64_t> hex_value(std::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return value;
}

// Splits at spaces and then each piece at tabs, so a line may mix both.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::string_view piece : split_fields(line, ' ', false)) {
    for (std::string_view part : split_fields(piece, '\t', false)) out.push_back(part);
  }
  return out;
}

}  // namespace

std::optional<DefaultRoute> ipv4_default_route(std::string_view text) {
  std::optional<DefaultRoute> best;
  uint64_t best_metric = 0;
  const std::vector<std::string_view> lines = listing_lines(text);
  for (size_t i = 1; i < lines.size(); ++i) {  // the first line names the columns
    const std::vector<std::string_view> f = words(lines[i]);
    if (f.size() < 8) continue;
    auto destination = hex_value(f[1], 8);
    auto gateway = hex_value(f[2], 8);
    auto flags = hex_value(f[3], 4);
    auto mask = hex_value(f[7], 8);
    if (!destination || !gateway || !flags || !mask) continue;
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) continue;
    uint64_t route_metric = 0;
    for (char c : f[6]) {
      if (c < '0' || c > '9') {
        // An unreadable metric ranks behind every readable one, but the route is still taken if no
        // other is found.
        route_metric = UINT64_MAX;
        break;
      }
      // The cap keeps a long digit string from overflowing the next multiplication.
      route_metric =
          std::min<uint64_t>(route_metric * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    }
    // On equal metrics the earlier line wins.
    if (best && route_metric >= best_metric) continue;
    DefaultRoute route{std::string(f[0]), std::nullopt};
    if ((*flags & kRouteGateway) != 0) {
      // The kernel prints the address in memory order as one hexadecimal word.
      const uint32_t word = static_cast<uint32_t>(*gateway);
      std::array<uint8_t, 4> bytes;
      // The lowest byte comes first: "0101A8C0" gives C0, A8, 01, 01, which is 192.168.1.1.
      for (int b = 0; b < 4; ++b) bytes[b] = static_cast<uint8_t>(word >> (8 * b));
      char buffer[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, bytes.data(), buffer, sizeof(buffer)) != nullptr) {
        route.router = buffer;
      }
    }
    best = std::move(route);
    best_metric = route_metric;
  }
  return best;
}

std::optional<DefaultRoute> ipv6_default_route(std::string_view text) {
  std::optional<DefaultRoute> best;
  uint64_t best_metric = 0;
  // Unlike the IPv4 table this one has no column line, so reading starts at the first line.
  for (std::string_view line : listing_lines(text)) {
    const std::vector<std::string_view> f = words(line);
    if (f.size() < 10) continue;
    auto prefix_length = hex_value(f[1], 2);
    auto metric = hex_value(f[5], 8);
    auto flags = hex_value(f[8], 8);
    if (f[0].size() != 32 || f[4].size() != 32 || !prefix_length || !metric || !flags) continue;
    if (*prefix_length != 0 || (*flags & kRouteUp) == 0 || f[9] == "lo") continue;
    // Compared as text, because 32 hexadecimal digits do not fit into 64 bits.
    if (f[0].find_first_not_of('0') != std::string_view::npos) continue;
    if (best && *metric >= best_metric) continue;
    DefaultRoute route{std::string(f[9]), std::nullopt};
    if ((*flags & kRouteGateway) != 0) {
      std::array<uint8_t, 16> bytes{};
      bool ok = true;
      for (size_t b = 0; b < 16; ++b) {
        // Two digits per byte, already in network order, so nothing is reversed here.
        auto v = hex_value(f[4].substr(2 * b, 2), 2);
        if (!v) ok = false;
        bytes[b] = static_cast<uint8_t>(v.value_or(0));
      }
      char buffer[INET6_ADDRSTRLEN] = {};
      // A bad digit in the gateway costs the router address, not the route.
      if (ok && inet_ntop(AF_INET6, bytes.data(), buffer, sizeof(buffer)) != nullptr) {
        route.router = buffer;
      }
    }
    best = std::move(route);
    best_metric = *metric;
  }
  return best;
}

std::vector<std::string> resolv_conf_servers(std::string_view text) {
  std::vector<std::string> servers;
  for (std::string_view line : listing_lines(text)) {
    const std::vector<std::string_view> f = words(line);
    if (f.size() < 2 || f[0] != "nameserver") continue;
    std::optional<std::string> address = platform::normalized_ip_address(f[1]);
    if (!address) continue;
    // Compared in normalised form; the order of first appearance is kept.
    if (std::find(servers.begin(), servers.end(), *address) == servers.end()) {
      servers.push_back(std::move(*address));
    }
  }
  return servers;
}

}  // namespace velk::inventory
