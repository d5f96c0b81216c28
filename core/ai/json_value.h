#pragma once

// A JSON value tree whose objects keep their members in byte order of their keys. Built
// where a document is placed inside an exported file, so the exported text does not
// depend on the order in which members were added.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::records {
class JsonWriter;
}

namespace velk::ai {

struct JsonMember;

struct JsonValue {
  enum class Kind : uint8_t { kNull, kBool, kUnsigned, kText, kArray, kObject, kDouble, kFloat };

  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t number = 0;
  double real = 0;   // kDouble: always finite
  float single = 0;  // kFloat: always finite
  std::string text;
  std::vector<JsonValue> array;
  std::vector<JsonMember> members;  // ascending byte order of their keys, no repeats

  static JsonValue null();
  static JsonValue of_bool(bool value);
  static JsonValue of_unsigned(uint64_t value);
  static JsonValue of_text(std::string value);
  // A finite number; a NaN or an infinity gives null.
  static JsonValue of_double(double value);
  // A 32-bit number, written as the shortest decimal that reads back as the same 32-bit
  // float (0.7, not the 0.699999988079071 of its widened value); null when not finite.
  static JsonValue of_float(float value);
  static JsonValue array_of(std::vector<JsonValue> elements);
  static JsonValue object();

  // Sets a member of an object, replacing one with the same key, keeping byte order.
  void set(std::string key, JsonValue value);
  // The member with this key, or null when there is none (or this is no object).
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue&, const JsonValue&);
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Compact text of the tree (members in their kept order).
void write_json_value(records::JsonWriter& w, const JsonValue& value);
std::string json_value_text(const JsonValue& value);

// The shortest decimal text that reads back as the same 64-bit float, in the form a model
// service's own JSON writers use: 1.0, 0.699999988079071, 1e-7, 1.5e16.
std::string format_f64(double value);

}  // namespace velk::ai
