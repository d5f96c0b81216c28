/*
 * Builds JSON value trees, compares them and turns them into compact text. Each factory sets a
 * kind and the field that belongs to it, and the lookup, comparison and writing code picks the
 * field by that kind. Objects rest on one shared rule: set keeps members sorted by key, which find
 * needs for its binary search and operator== for its index-by-index walk. json_value_text runs
 * write_json_value on a fresh writer.
 */
#include "core/ai/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/base/shortest_number.h"
#include "core/records/json_writer.h"

namespace velk::ai {

JsonValue JsonValue::null() { return JsonValue{}; }

JsonValue JsonValue::of_bool(bool value) {
  JsonValue v;
  v.kind = Kind::kBool;
  v.boolean = value;
  return v;
}

JsonValue JsonValue::of_unsigned(uint64_t value) {
  JsonValue v;
  v.kind = Kind::kUnsigned;
  v.number = value;
  return v;
}

JsonValue JsonValue::of_text(std::string value) {
  JsonValue v;
  v.kind = Kind::kText;
  v.text = std::move(value);
  return v;
}

JsonValue JsonValue::of_double(double value) {
  // JSON has no text for NaN or infinity. Refusing NaN here also keeps equality usable, since NaN
  // differs from itself and a tree holding it would never equal its own copy.
  if (!std::isfinite(value)) return null();
  JsonValue v;
  v.kind = Kind::kDouble;
  v.real = value;
  return v;
}

JsonValue JsonValue::of_float(float value) {
  if (!std::isfinite(value)) return null();
  JsonValue v;
  v.kind = Kind::kFloat;
  v.single = value;
  return v;
}

JsonValue JsonValue::array_of(std::vector<JsonValue> elements) {
  JsonValue v;
  v.kind = Kind::kArray;
  v.array = std::move(elements);
  return v;
}

JsonValue JsonValue::object() {
  JsonValue v;
  v.kind = Kind::kObject;
  return v;
}

// Call this on an object. The kind is not changed here, so a member set on another kind is neither
// found by find nor written.
void JsonValue::set(std::string key, JsonValue value) {
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const JsonMember& m, const std::string& k) { return m.key < k; });
  if (it != members.end() && it->key == key) {
    it->value = std::move(value);
    return;
  }
  // The iterator is the first member whose key is not below the new one, so "b" added to "a" and
  // "c" goes before "c". Inserting may move the members, which invalidates pointers returned
  // earlier by find.
  members.insert(it, JsonMember{std::move(key), std::move(value)});
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Numbers of different kinds differ even at the same value: of_unsigned(1) is not equal to
  // of_double(1.0).
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case JsonValue::Kind::kNull:
      return true;
    case JsonValue::Kind::kBool:
      return a.boolean == b.boolean;
    case JsonValue::Kind::kUnsigned:
      return a.number == b.number;
    case JsonValue::Kind::kText:
      return a.text == b.text;
    case JsonValue::Kind::kDouble:
      return a.real == b.real;
    case JsonValue::Kind::kFloat:
      return a.single == b.single;
    case JsonValue::Kind::kArray:
      return a.array == b.array;
    case JsonValue::Kind::kObject:
      // Both lists are sorted without repeats, so equal objects hold equal keys at each index,
      // whatever order the members were set in.
      if (a.members.size() != b.members.size()) return false;
      for (size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].key != b.members[i].key || !(a.members[i].value == b.members[i].value)) {
          return false;
        }
      }
      return true;
  }
  return false;
}

void write_json_value(records::JsonWriter& w, const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kNull:
      w.write_null();
      return;
    case JsonValue::Kind::kBool:
      w.write_bool(value.boolean);
      return;
    case JsonValue::Kind::kUnsigned:
      w.write_unsigned(value.number);
      return;
    case JsonValue::Kind::kText:
      w.write_string(value.text);
      return;
    case JsonValue::Kind::kDouble: {
      // Appended as bare characters, so the text stands as a number and not as a quoted string.
      const std::string text = format_f64(value.real);
      for (char c : text) w.append(c);
      return;
    }
    case JsonValue::Kind::kFloat:
      w.write_f32(value.single);
      return;
    case JsonValue::Kind::kArray:
      w.begin_array();
      for (const JsonValue& element : value.array) {
        w.next_element();
        write_json_value(w, element);
      }
      w.end_array();
      return;
    case JsonValue::Kind::kObject: {
      records::ObjectWriter object = w.open_object();
      for (const JsonMember& member : value.members) object.member(member.key, member.value);
      object.close();
      return;
    }
  }
}

std::string json_value_text(const JsonValue& value) {
  records::JsonWriter w;
  write_json_value(w, value);
  return w.take();
}

std::string format_f64(double value) {
  // Callers can pass a double that did not go through of_double, so the check is repeated here.
  if (!std::isfinite(value)) return "null";
  return format_shortest_f64(value);
}

}  // namespace velk::ai
