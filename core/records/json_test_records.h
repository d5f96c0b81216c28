/*
 * Defines a small record and a large one that nests it, each in two versions. The first version
 * spells out a shape, a chain of member() calls and a read_nth() list; the second puts names and
 * member pointers into one field table. In the first, the shape and the read_nth() list are joined
 * only by index, so their orders have to match. Overloads of write_json_value() and
 * read_json_value() sit in the namespace of their types, where argument-dependent lookup can find
 * them for nested records too. Both versions use the same record and member names, so their texts
 * and errors can be compared.
 */
#pragma once

// Small records that exercise every value form of the record JSON writer and reader.
// Used by the codec's tests and by its fuzz target; no stored record uses them.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ip_address.h"
#include "core/records/enums.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"
#include "core/records/uuid.h"

namespace velk::records::testing {

// A nested record with one member of each kind.
struct Inner {
  std::string name;
  std::optional<uint32_t> count;
  bool flag = false;  // defaulted

  friend bool operator==(const Inner&, const Inner&) = default;
};

// The kinds matter most in the sequence form: ["x",5] is accepted because flag is defaulted, while
// ["x"] is refused with an invalid length of 1, since an optional member still needs its place in
// the array.
inline constexpr MemberSpec kInnerMembers[] = {
    {"name"},
    {"count", MemberKind::kOptional},
    {"flag", MemberKind::kDefaulted},
};
inline constexpr RecordShape kInnerShape{"struct Inner", kInnerMembers};

inline void write_json_value(JsonWriter& w, const Inner& v) {
  w.open_object().member("name", v.name).member("count", v.count).member("flag", v.flag).close();
}

// Resets v first, so a member that the text leaves out holds its default and not a value from
// earlier use. The shape's index selects the target: index 1 is "count" in kInnerMembers and
// v.count in the read_nth() list.
inline Status read_json_value(ValueReader& r, Inner& v) {
  v = Inner{};
  return r.read_record(kInnerShape, [&](size_t i, ValueReader& m) {
    return read_nth(i, m, v.name, v.count, v.flag);
  });
}

// Every value form a stored record holds.
struct Sample {
  std::string text;
  bool flag = false;
  // The scalars need initialisers because tests declare a plain Sample, set one member and write
  // it all; without them the others would be indeterminate.
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  float f32 = 0;
  Uuid id;
  IpAddress address;
  core::Severity severity = core::Severity::kLow;
  std::optional<core::Severity> severity_override;
  std::optional<std::string> note;
  std::optional<uint64_t> asn;
  // A vector keeps order and duplicates, while the sets below sort their elements and drop
  // repeats.
  std::vector<std::string> tags;
  std::set<std::string> paths;
  std::set<IpAddress> servers;
  std::vector<uint8_t> body;
  // Fixed at 32 bytes, unlike body, whose length is free.
  std::optional<std::array<uint8_t, 32>> salt;
  std::map<std::string, int64_t> counts;
  std::map<core::InventorySection, std::pair<core::InventoryStatus, std::optional<std::string>>>
      unavailable;
  // Inner appears as a map value, a vector element and an optional, so its own overloads are
  // reached through three kinds of container.
  std::map<std::string, Inner> inners_by_name;
  std::vector<Inner> inners;
  std::optional<Inner> extra;
  std::vector<core::FileEventKind> kinds;
  std::vector<Uuid> ids;
};

// The order here is the order of the read_nth() arguments and of the values in the sequence form;
// insert a new member at the same place in each list. The two defaulted members stand last, so an
// array of 24 values, ending with extra, is still accepted, and one of 23 is not, although extra
// is optional.
inline constexpr MemberSpec kSampleMembers[] = {
    {"text"},
    {"flag"},
    {"u8"},
    {"u16"},
    {"u32"},
    {"u64"},
    {"i64"},
    {"f32"},
    {"id"},
    {"address"},
    {"severity"},
    {"severity_override", MemberKind::kOptional},
    {"note", MemberKind::kOptional},
    {"asn", MemberKind::kOptional},
    {"tags"},
    {"paths"},
    {"servers"},
    {"body"},
    {"salt", MemberKind::kOptional},
    {"counts"},
    {"unavailable"},
    {"inners_by_name"},
    {"inners"},
    {"extra", MemberKind::kOptional},
    {"kinds", MemberKind::kDefaulted},
    {"ids", MemberKind::kDefaulted},
};
inline constexpr RecordShape kSampleShape{"struct Sample", kSampleMembers};

// The call order decides the member order in the text. The round-trip test cuts that text by
// walking kSampleMembers, so the chain has to follow the same order.
inline void write_json_value(JsonWriter& w, const Sample& v) {
  w.open_object()
      .member("text", v.text)
      .member("flag", v.flag)
      .member("u8", v.u8)
      .member("u16", v.u16)
      .member("u32", v.u32)
      .member("u64", v.u64)
      .member("i64", v.i64)
      .member("f32", v.f32)
      .member("id", v.id)
      .member("address", v.address)
      .member("severity", v.severity)
      .member("severity_override", v.severity_override)
      .member("note", v.note)
      .member("asn", v.asn)
      .member("tags", v.tags)
      .member("paths", v.paths)
      .member("servers", v.servers)
      .member("body", v.body)
      .member("salt", v.salt)
      .member("counts", v.counts)
      .member("unavailable", v.unavailable)
      .member("inners_by_name", v.inners_by_name)
      .member("inners", v.inners)
      .member("extra", v.extra)
      .member("kinds", v.kinds)
      .member("ids", v.ids)
      .close();
}

// As with Inner, the reset comes before reading, because containers and optionals could otherwise
// keep old contents when their members are absent.
inline Status read_json_value(ValueReader& r, Sample& v) {
  v = Sample{};
  return r.read_record(kSampleShape, [&](size_t i, ValueReader& m) {
    return read_nth(i, m, v.text, v.flag, v.u8, v.u16, v.u32, v.u64, v.i64, v.f32, v.id, v.address,
                    v.severity, v.severity_override, v.note, v.asn, v.tags, v.paths, v.servers,
                    v.body, v.salt, v.counts, v.unavailable, v.inners_by_name, v.inners, v.extra,
                    v.kinds, v.ids);
  });
}

// The same two records read and written through field tables instead of read_nth() and
// member(): the table reader must accept, refuse and describe every text exactly as the
// generic reader does, and the table writer must write the same bytes.
struct TableInner {
  std::string name;
  std::optional<uint32_t> count;
  bool flag = false;
};

// Each entry binds a name to its member pointer, so there is no second list to keep in step. The
// optional count uses plain field() with no kind written out; only the defaulted member is marked.
inline constexpr auto kTableInnerFields = field_table<TableInner>(
    "struct Inner", field("name", &TableInner::name), field("count", &TableInner::count),
    defaulted_field("flag", &TableInner::flag));

// The table is a template argument and therefore has to be a constant expression.
inline void write_json_value(JsonWriter& w, const TableInner& v) {
  write_fields<kTableInnerFields>(w, v);
}
inline Status read_json_value(ValueReader& r, TableInner& v) {
  return read_fields<kTableInnerFields>(r, v);
}

struct TableSample {
  std::string text;
  bool flag = false;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  float f32 = 0;
  Uuid id;
  IpAddress address;
  core::Severity severity = core::Severity::kLow;
  std::optional<core::Severity> severity_override;
  std::optional<std::string> note;
  std::optional<uint64_t> asn;
  std::vector<std::string> tags;
  std::set<std::string> paths;
  std::set<IpAddress> servers;
  std::vector<uint8_t> body;
  std::optional<std::array<uint8_t, 32>> salt;
  std::map<std::string, int64_t> counts;
  std::map<core::InventorySection, std::pair<core::InventoryStatus, std::optional<std::string>>>
      unavailable;
  // The nested records are TableInner, not Inner, so the table code is used at both levels.
  std::map<std::string, TableInner> inners_by_name;
  std::vector<TableInner> inners;
  std::optional<TableInner> extra;
  std::vector<core::FileEventKind> kinds;
  std::vector<Uuid> ids;
};

// Has to list the same names in the same order as kSampleMembers, with the same two defaulted
// members; otherwise the two versions would differ in their texts or errors.
inline constexpr auto kTableSampleFields = field_table<TableSample>(
    "struct Sample", field("text", &TableSample::text), field("flag", &TableSample::flag),
    field("u8", &TableSample::u8), field("u16", &TableSample::u16), field("u32", &TableSample::u32),
    field("u64", &TableSample::u64), field("i64", &TableSample::i64),
    field("f32", &TableSample::f32), field("id", &TableSample::id),
    field("address", &TableSample::address), field("severity", &TableSample::severity),
    field("severity_override", &TableSample::severity_override), field("note", &TableSample::note),
    field("asn", &TableSample::asn), field("tags", &TableSample::tags),
    field("paths", &TableSample::paths), field("servers", &TableSample::servers),
    field("body", &TableSample::body), field("salt", &TableSample::salt),
    field("counts", &TableSample::counts), field("unavailable", &TableSample::unavailable),
    field("inners_by_name", &TableSample::inners_by_name), field("inners", &TableSample::inners),
    field("extra", &TableSample::extra), defaulted_field("kinds", &TableSample::kinds),
    defaulted_field("ids", &TableSample::ids));

inline void write_json_value(JsonWriter& w, const TableSample& v) {
  write_fields<kTableSampleFields>(w, v);
}
inline Status read_json_value(ValueReader& r, TableSample& v) {
  return read_fields<kTableSampleFields>(r, v);
}

}  // namespace velk::records::testing
