#pragma once

// The one writer of record JSON. A record is written in one pass straight into a text
// buffer: compact (no blank, no line break), members in declaration order, absent
// optional values as null, maps and sets in their kept ascending order. The same record
// always gives the same bytes; the store compares texts and relies on that.
//
// A record family makes its record writable by one overload found by argument-dependent
// lookup, next to the record type:
//
//   void write_json_value(records::JsonWriter& w, const Destination& d) {
//     w.open_object()
//         .member("hostname", d.hostname)          // std::optional<std::string>
//         .member("ip_address", d.ip_address)      // IpAddress
//         .member("port", d.port)                  // uint16_t
//         .close();
//   }
//
// Every value form below (texts, integers, f32, UUIDs, addresses, enumerations, optional
// values, lists, sets, maps, pairs, nested records) then composes through member().
// Writing cannot fail: every value of a well-formed record has a form.

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/enums.h"
#include "core/records/uuid.h"

namespace velk::records {

class ObjectWriter;

class JsonWriter {
 public:
  JsonWriter() = default;
  // Appends to `buffer`'s text; take() hands the buffer back.
  explicit JsonWriter(std::string buffer) : out_(std::move(buffer)) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Appends `{`; members follow through the returned writer, which must be closed.
  [[nodiscard]] ObjectWriter open_object();

  // A JSON string: only the bytes 0x00-0x1F, the double quote and the backslash are
  // escaped; every other byte (the slash, 0x7F, UTF-8 sequences) is copied unchanged.
  void write_string(std::string_view text);
  void write_bool(bool value);
  void write_null();
  void write_unsigned(uint64_t value);
  void write_signed(int64_t value);
  // The shortest decimal that reads back as the same 32-bit value; `null` when not finite.
  void write_f32(float value);

  // Arrays: begin_array(), then next_element() before each element, then end_array().
  // Arrays nest freely: next_element() writes a comma unless the array was just opened.
  void begin_array();
  void next_element();
  void end_array();

  // The text written so far.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // Room for `bytes` more without growing.
  void reserve_more(size_t bytes) { out_.reserve(out_.size() + bytes); }

  // Used by ObjectWriter and the value forms.
  void append(char c) { out_.push_back(c); }
  void append(std::string_view text) { out_.append(text); }
  std::string& buffer() { return out_; }

 private:
  std::string out_;
};

// The open object of one record. Members are appended in call order.
class ObjectWriter {
 public:
  explicit ObjectWriter(JsonWriter& writer) : writer_(&writer) {}

  // Writes `"key":value`, preceded by a comma unless it is the first member.
  template <class T>
  ObjectWriter& member(std::string_view key, const T& value);

  // The same for a key known to need no escape (the keys of field tables, checked when the
  // table is built): the key's bytes are copied without a scan.
  template <class T>
  ObjectWriter& plain_member(std::string_view key, const T& value);

  // The same, the value written by `write(JsonWriter&)` (for forms the record builds
  // itself, such as a tagged value).
  template <class F>
  ObjectWriter& member_with(std::string_view key, F&& write);

  // Appends `}`.
  void close() { writer_->append('}'); }

 private:
  void key(std::string_view key);
  void plain_key(std::string_view key);

  JsonWriter* writer_;
  bool first_ = true;
};

// ---- Value forms. Found by argument-dependent lookup through the JsonWriter argument;
// ---- record families add theirs beside their record types.

void write_json_value(JsonWriter& w, std::string_view text);
void write_json_value(JsonWriter& w, const std::string& text);
void write_json_value(JsonWriter& w, const char* text);
void write_json_value(JsonWriter& w, bool value);
void write_json_value(JsonWriter& w, float value);
void write_json_value(JsonWriter& w, double value) = delete;  // records hold 32-bit floats only
void write_json_value(JsonWriter& w, const Uuid& uuid);
void write_json_value(JsonWriter& w, const IpAddress& address);

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void write_json_value(JsonWriter& w,
                                                                                 T value) {
  if constexpr (std::is_signed_v<T>) {
    w.write_signed(static_cast<int64_t>(value));
  } else {
    w.write_unsigned(static_cast<uint64_t>(value));
  }
}

template <SpelledEnum E>
void write_json_value(JsonWriter& w, E value) {
  w.write_string(spelling(value));
}

template <class T>
void write_json_value(JsonWriter& w, const std::optional<T>& value) {
  if (value) {
    write_json_value(w, *value);
  } else {
    w.write_null();
  }
}

template <class T>
void write_json_value(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& element : list) {
    w.next_element();
    write_json_value(w, element);
  }
  w.end_array();
}

template <class T, size_t N>
void write_json_value(JsonWriter& w, const std::array<T, N>& list) {
  w.begin_array();
  for (const auto& element : list) {
    w.next_element();
    write_json_value(w, element);
  }
  w.end_array();
}

// Sets are kept ordered, so they are written in ascending order without sorting.
template <class T, class Compare>
void write_json_value(JsonWriter& w, const std::set<T, Compare>& set) {
  w.begin_array();
  for (const auto& element : set) {
    w.next_element();
    write_json_value(w, element);
  }
  w.end_array();
}

template <class A, class B>
void write_json_value(JsonWriter& w, const std::pair<A, B>& pair) {
  w.begin_array();
  w.next_element();
  write_json_value(w, pair.first);
  w.next_element();
  write_json_value(w, pair.second);
  w.end_array();
}

// Text-keyed maps in ascending byte order of their keys (std::string compares bytes as
// unsigned, a prefix first).
template <class V, class Compare>
void write_json_value(JsonWriter& w, const std::map<std::string, V, Compare>& map) {
  ObjectWriter object = w.open_object();
  for (const auto& [key, value] : map) object.member(key, value);
  object.close();
}

// Enumeration-keyed maps in the declaration order of the enumeration (for
// InventorySection: launch_items first), keys written as spellings.
template <SpelledEnum K, class V, class Compare>
void write_json_value(JsonWriter& w, const std::map<K, V, Compare>& map) {
  ObjectWriter object = w.open_object();
  for (const auto& [key, value] : map) object.member(spelling(key), value);
  object.close();
}

template <class T>
ObjectWriter& ObjectWriter::member(std::string_view name, const T& value) {
  key(name);
  write_json_value(*writer_, value);
  return *this;
}

template <class T>
ObjectWriter& ObjectWriter::plain_member(std::string_view name, const T& value) {
  plain_key(name);
  write_json_value(*writer_, value);
  return *this;
}

template <class F>
ObjectWriter& ObjectWriter::member_with(std::string_view name, F&& write) {
  key(name);
  write(*writer_);
  return *this;
}

// The whole text of one record.
template <class T>
std::string write_record_json(const T& record) {
  JsonWriter w;
  write_json_value(w, record);
  return w.take();
}

// The same text appended to `out`, written in place. `expected_bytes` sizes the buffer once
// so that a large record does not grow it step by step.
template <class T>
void append_record_json(std::string& out, const T& record, size_t expected_bytes = 0) {
  JsonWriter w(std::move(out));
  w.reserve_more(expected_bytes);
  write_json_value(w, record);
  out = w.take();
}

// The stored text form of a 32-bit float (without the null of non-finite values, which
// the caller decides). Exposed for tests and for texts that quote a confidence.
std::string format_f32(float value);

}  // namespace velk::records
