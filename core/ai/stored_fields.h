#pragma once

// The field tables of the AI layer's stored records (records/record_fields.h) with the two
// forms only these records have: a member left out of the written object while it holds
// nothing (an absent optional value, the empty novelty baseline), and a variant whose cases
// are records, written internally tagged (`kind` first). Reading is that of the record
// tables (records::read_fields): a left-out member reads as absent or as its default.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/ai/tagged_value.h"
#include "core/base/result.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::ai {

// A member written only while it holds something. An optional member reads null or an
// absent key as nothing; any other member keeps its default when the key is absent (and
// reads null as a value of its own type would, which for a record is refused).
template <class Record, class T>
struct OmittedField : records::Field<Record, T> {
  static constexpr bool kOmittedWhenEmpty = true;
};

template <class Record, class T>
constexpr OmittedField<Record, T> omitted_when_empty(std::string_view name, T Record::*member) {
  constexpr bool kOptional = records::fields_detail::IsOptional<T>::value;
  return {{records::fields_detail::plain_key(name), member,
           kOptional ? records::MemberKind::kOptional : records::MemberKind::kDefaulted}};
}

namespace stored_fields_detail {

template <class F>
concept Omitted = F::kOmittedWhenEmpty;

template <class T>
bool holds_nothing(const std::optional<T>& value) {
  return !value.has_value();
}
template <class T>
bool holds_nothing(const T& value) {
  return value.empty();
}

template <class F, class Record>
void write_member(records::ObjectWriter& object, const F& f, const Record& value) {
  if constexpr (Omitted<F>) {
    if (holds_nothing(f.of(value))) return;
  }
  constexpr auto kStored = F::kStoredForm;
  if constexpr (std::is_same_v<std::remove_cv_t<decltype(kStored)>, std::nullptr_t>) {
    object.plain_member(f.name, f.of(value));
  } else {
    object.plain_member(f.name, kStored(f.of(value)));
  }
}

template <const auto& kTable, class Record>
void write_members(records::ObjectWriter& object, const Record& value) {
  std::apply([&](const auto&... f) { (write_member(object, f, value), ...); }, kTable.fields);
}

}  // namespace stored_fields_detail

// Writes the record as an object, members in table order, left-out members skipped.
template <const auto& kTable, class Record>
void write_stored_fields(records::JsonWriter& w, const Record& value) {
  records::ObjectWriter object = w.open_object();
  stored_fields_detail::write_members<kTable>(object, value);
  object.close();
}

// Writes the record as the case `kind` of an internally tagged value: `"kind":"<case>"`
// first, then the record's members in table order.
template <const auto& kTable, class Record>
void write_tagged_fields(records::JsonWriter& w, std::string_view kind, const Record& value) {
  records::ObjectWriter object = w.open_object();
  object.member("kind", kind);
  stored_fields_detail::write_members<kTable>(object, value);
  object.close();
}

namespace stored_fields_detail {

template <const auto& kTable>
using CaseOf = typename std::remove_cvref_t<decltype(kTable)>::RecordType;

template <class Case, const auto& kFirst, const auto&... kRest>
void write_case(records::JsonWriter& w, std::string_view kind, const Case& value) {
  if constexpr (std::is_same_v<CaseOf<kFirst>, Case>) {
    write_tagged_fields<kFirst>(w, kind, value);
  } else {
    write_case<Case, kRest...>(w, kind, value);
  }
}

// The case at `index`; the last table takes any index past the others (the tag reader
// gives only indexes of `cases`).
template <size_t I, const auto& kFirst, const auto&... kRest, class Variant>
Status read_case(size_t index, records::BufferedReader& members, Variant& out) {
  if constexpr (sizeof...(kRest) > 0) {
    if (index != I) return read_case<I + 1, kRest...>(index, members, out);
  }
  CaseOf<kFirst> value;
  VELK_RETURN_IF_ERROR(records::read_fields<kFirst>(members, value));
  out = std::move(value);
  return Status();
}

}  // namespace stored_fields_detail

// A variant whose cases are records: `cases` holds the tag names and `kTables` the cases'
// field tables, both in the variant's order. Written with the tag first; read with the tag
// anywhere among the members (or first in the array form), the case's members read from
// the buffered rest (tagged_value.h).
template <const auto&... kTables, class... Cases>
void write_tagged_variant(records::JsonWriter& w, std::span<const std::string_view> cases,
                          const std::variant<Cases...>& value) {
  static_assert(sizeof...(kTables) == sizeof...(Cases));
  std::visit(
      [&](const auto& alternative) {
        using Case = std::remove_cvref_t<decltype(alternative)>;
        stored_fields_detail::write_case<Case, kTables...>(w, cases[value.index()], alternative);
      },
      value);
}

template <const auto&... kTables, class... Cases>
Status read_tagged_variant(records::ValueReader& r, std::span<const std::string_view> cases,
                           std::string_view expected, std::variant<Cases...>& out) {
  static_assert(sizeof...(kTables) == sizeof...(Cases));
  return read_tagged_record(
      r, cases, expected, [&](size_t case_index, records::BufferedReader& members) {
        return stored_fields_detail::read_case<0, kTables...>(case_index, members, out);
      });
}

}  // namespace velk::ai
