#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::app {

// A 128-bit identifier of a model value, its bytes in text order.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Reads the standard text form only: 32 hexadecimal digits (either case) in groups of
// 8-4-4-4-12 joined by hyphens. Anything else, the digits without hyphens included, gives
// nothing.
std::optional<Uuid> parseUuid(std::string_view text);

// The canonical text: upper-case hexadecimal in groups of 8-4-4-4-12 joined by hyphens.
std::string uuidString(const Uuid& uuid);

// A new random (version 4) identifier.
Uuid randomUuid();

}  // namespace velk::app

template <>
struct std::hash<velk::app::Uuid> {
  size_t operator()(const velk::app::Uuid& u) const {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (const uint8_t b : u.bytes) {
      h ^= b;
      h *= 0x100000001B3ULL;
    }
    return static_cast<size_t>(h);
  }
};
