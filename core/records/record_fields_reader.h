#pragma once

// The reader of a field table (record_fields.h), for the .cc file of a record family.
//
// On the text reader a record is read on its direct path: members are dispatched by their
// position in the table through one function each, and scalar members call the text reader
// without a virtual call. On a buffered reader the same table drives read_record(). Either
// way keys, member kinds, error texts and positions are those of read_record().

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/records/json_quick_values.h"
#include "core/records/json_reader.h"
#include "core/records/record_fields.h"

namespace velk::records {

namespace fields_detail {

template <const auto& kTable, size_t I>
bool read_text_member(JsonReader& r, void* record, Status& failure) {
  using Field = std::tuple_element_t<I, std::remove_cvref_t<decltype(kTable.fields)>>;
  auto& member = std::get<I>(kTable.fields).of(*static_cast<typename Field::RecordType*>(record));
  if (QuickValues(r).read(member)) return true;
  failure = read_json_value(r, member);
  return failure.ok();
}

// The bytes that open member I in the writer's layout: its key and colon, behind the comma
// that separates it from the member before.
template <const auto& kTable, size_t I>
struct KeyPattern {
  static constexpr std::string_view kName = kTable.members[I].name;
  static constexpr size_t kSize = kName.size() + (I == 0 ? 3 : 4);
  static constexpr std::array<char, kSize> kBytes = [] {
    std::array<char, kSize> bytes{};
    size_t j = 0;
    if (I > 0) bytes[j++] = ',';
    bytes[j++] = '"';
    for (char c : kName) bytes[j++] = c;
    bytes[j++] = '"';
    bytes[j++] = ':';
    return bytes;
  }();
};

// Member I when its key stands next in the writer's layout: false when it does not (nothing
// read) or when its value fails (`failure` set).
template <const auto& kTable, class Record, size_t I>
[[gnu::always_inline]] inline bool read_next_in_order(JsonReader& r, Record& record, size_t& done,
                                                      Status& failure) {
  QuickValues quick(r);
  if (!quick.take_key(KeyPattern<kTable, I>::kBytes)) return false;
  auto& member = std::get<I>(kTable.fields).of(record);
  if (!quick.read(member)) {
    failure = read_json_value(r, member);
    if (failure.ok()) failure = quick.settle();
    if (!failure.ok()) return false;
  }
  done = I + 1;
  return true;
}

template <const auto& kTable, class Record, size_t... I>
bool read_in_order(JsonReader& r, void* record, size_t& done, Status& failure,
                   std::index_sequence<I...>) {
  Record& out = *static_cast<Record*>(record);
  (read_next_in_order<kTable, Record, I>(r, out, done, failure) && ...);
  return failure.ok();
}

template <const auto& kTable, class Record>
bool read_all_in_order(JsonReader& r, void* record, size_t& done, Status& failure) {
  return read_in_order<kTable, Record>(r, record, done, failure,
                                       std::make_index_sequence<kTable.kSize>());
}

template <const auto& kTable, class Record, size_t I>
Status read_member(ValueReader& r, Record& record) {
  return read_json_value(r, std::get<I>(kTable.fields).of(record));
}

template <const auto& kTable, class Record>
struct Readers {
  template <size_t... I>
  static constexpr std::array<JsonReader::MemberFunction, sizeof...(I)> text(
      std::index_sequence<I...>) {
    return {&read_text_member<kTable, I>...};
  }
  template <size_t... I>
  static constexpr std::array<Status (*)(ValueReader&, Record&), sizeof...(I)> value(
      std::index_sequence<I...>) {
    return {&read_member<kTable, Record, I>...};
  }

  static constexpr auto kText = text(std::make_index_sequence<kTable.kSize>());
  static constexpr auto kValue = value(std::make_index_sequence<kTable.kSize>());
};

}  // namespace fields_detail

// Reads the record at the reader's position, object or sequence form, into `out`, which
// first takes the record's defaults (absent optional members stay empty, defaulted ones
// default).
template <const auto& kTable, class Record>
Status read_fields(ValueReader& r, Record& out) {
  using Readers = fields_detail::Readers<kTable, Record>;
  static constexpr RecordShape kShape = kTable.shape();
  if (JsonReader* text = r.text_reader()) {
    if (!text->take_fresh(out)) out = Record{};
    return text->read_record_with(kShape, Readers::kText.data(), &out,
                                  &fields_detail::read_all_in_order<kTable, Record>);
  }
  out = Record{};
  return r.read_record(kShape,
                       [&](size_t i, ValueReader& v) { return Readers::kValue[i](v, out); });
}

}  // namespace velk::records
