#pragma once

// One field table per stored record: each member's JSON key, the member it names and its
// kind, in declaration order. The writer and the reader both walk the same table, so a key
// can never be written from one member and read into another, and the order in which keys
// are written is the order of the table.
//
//   inline constexpr auto kDestinationFields = records::field_table<Destination>(
//       "struct Destination",
//       records::field("hostname", &Destination::hostname),      // optional: admits null
//       records::field("ip_address", &Destination::ip_address),  // required
//       records::field("port", &Destination::port));
//
//   void write_json_value(records::JsonWriter& w, const Destination& d) {
//     records::write_fields<kDestinationFields>(w, d);
//   }
//   Status read_json_value(records::ValueReader& r, Destination& d) {
//     return records::read_fields<kDestinationFields>(r, d);  // in a .cc: record_fields_reader.h
//   }
//
// A member of std::optional type is optional (null or an absent key read as nothing); any
// other member is required unless the table says it is defaulted (an absent key keeps the
// default). Keys are plain ASCII without quote, backslash or control byte; a table with
// another key does not compile.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::records {

namespace fields_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Not constexpr: reached while a table is built at compile time, it stops the build.
inline void key_must_be_plain() {}

constexpr std::string_view plain_key(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') key_must_be_plain();
  }
  return name;
}
}  // namespace fields_detail

// One member of a record: its key, the data member and how an absent key reads.
// `kStored`, when given, is the function whose result is written in place of the value
// (confidences are clamped into their range); reading is unchanged.
template <class Record, class T, auto kStored = nullptr>
struct Field {
  using RecordType = Record;
  using ValueType = T;
  static constexpr auto kStoredForm = kStored;

  std::string_view name;
  T Record::*member;
  MemberKind kind;

  constexpr T& of(Record& record) const { return record.*member; }
  constexpr const T& of(const Record& record) const { return record.*member; }
};

// A member whose kind follows its type: optional for std::optional, required otherwise.
template <class Record, class T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member) {
  return {fields_detail::plain_key(name), member,
          fields_detail::IsOptional<T>::value ? MemberKind::kOptional : MemberKind::kRequired};
}

// A member read with its default when its key is absent (members added after texts were
// first stored).
template <class Record, class T>
constexpr Field<Record, T> defaulted_field(std::string_view name, T Record::*member) {
  return {fields_detail::plain_key(name), member, MemberKind::kDefaulted};
}

// A member written through `kStored` (a function of the member's value).
template <auto kStored, class Record, class T>
constexpr Field<Record, T, kStored> stored_field(std::string_view name, T Record::*member) {
  return {fields_detail::plain_key(name), member,
          fields_detail::IsOptional<T>::value ? MemberKind::kOptional : MemberKind::kRequired};
}

// The table of one record: what a value of another kind was expected to be ("struct
// NetworkFlow"), the members in declaration order, and what an unknown key does.
template <class Record, class... Fields>
struct FieldTable {
  using RecordType = Record;
  static constexpr size_t kSize = sizeof...(Fields);

  std::string_view expected;
  std::tuple<Fields...> fields;
  std::array<MemberSpec, kSize> members;
  UnknownMembers unknown = UnknownMembers::kSkip;

  // The shape the reader checks keys against; the table must have static storage.
  constexpr RecordShape shape() const { return RecordShape{expected, members, unknown}; }
};

template <class Record, class... Fields>
constexpr FieldTable<Record, Fields...> field_table(std::string_view expected, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::RecordType, Record> && ...));
  return {expected,
          std::tuple<Fields...>(fields...),
          {MemberSpec{fields.name, fields.kind}...},
          UnknownMembers::kSkip};
}

// The same for a record that refuses unknown keys.
template <class Record, class... Fields>
constexpr FieldTable<Record, Fields...> strict_field_table(std::string_view expected,
                                                           Fields... fields) {
  static_assert((std::is_same_v<typename Fields::RecordType, Record> && ...));
  return {expected,
          std::tuple<Fields...>(fields...),
          {MemberSpec{fields.name, fields.kind}...},
          UnknownMembers::kReject};
}

// Writes the record as an object, members in table order.
template <const auto& kTable, class Record>
void write_fields(JsonWriter& w, const Record& value) {
  ObjectWriter object = w.open_object();
  auto write_one = [&](const auto& f) {
    constexpr auto kStored = std::remove_cvref_t<decltype(f)>::kStoredForm;
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(kStored)>, std::nullptr_t>) {
      object.plain_member(f.name, f.of(value));
    } else {
      object.plain_member(f.name, kStored(f.of(value)));
    }
  };
  std::apply([&](const auto&... f) { (write_one(f), ...); }, kTable.fields);
  object.close();
}

}  // namespace velk::records
