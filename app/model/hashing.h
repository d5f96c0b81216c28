#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velk::app {

// Accumulates the hash of a model value field by field, in declaration order. Values that
// compare equal feed equal sequences, so the result agrees with equality. Optional fields
// add a presence flag before their value; positive and negative zero hash alike.
class Hasher {
 public:
  void add(uint64_t v) { state_ = mix(state_ ^ (v + 0x9E3779B97F4A7C15ULL)); }
  void add(int64_t v) { add(static_cast<uint64_t>(v)); }
  void add(int v) { add(static_cast<uint64_t>(static_cast<int64_t>(v))); }
  void add(uint32_t v) { add(static_cast<uint64_t>(v)); }
  void add(bool v) { add(static_cast<uint64_t>(v ? 1 : 0)); }
  void add(double v) {
    if (v == 0.0) v = 0.0;  // -0.0 equals 0.0, so it must hash like it
    add(std::bit_cast<uint64_t>(v));
  }
  void add(std::string_view text) {
    add(static_cast<uint64_t>(text.size()));
    uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a over the bytes
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001B3ULL;
    }
    add(h);
  }
  template <typename T>
  void addOptional(const std::optional<T>& v) {
    add(v.has_value());
    if (v) add(*v);
  }
  // Adds a value through its own hash (nested model values).
  template <typename T>
  void addHashOf(const T& v) {
    add(static_cast<uint64_t>(std::hash<T>{}(v)));
  }
  template <typename T>
  void addOptionalHashOf(const std::optional<T>& v) {
    add(v.has_value());
    if (v) addHashOf(*v);
  }

  size_t value() const { return static_cast<size_t>(mix(state_)); }

 private:
  static uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
  }

  uint64_t state_ = 0x6A09E667F3BCC909ULL;
};

}  // namespace velk::app

// Declares std::hash for a model type whose hash is `velk::app::hashValue(const T&)`.
#define VELK_APP_DECLARE_HASH(Type)                                            \
  template <>                                                                  \
  struct std::hash<Type> {                                                     \
    size_t operator()(const Type& v) const { return velk::app::hashValue(v); } \
  }
