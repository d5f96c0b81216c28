/*
 * Two independent halves meet through protobuf reflection. The comparison half walks a record's
 * field table, looks each entry up in the message's descriptor, checks that the declared types
 * agree, and only then reads and compares values, recursing for nested messages. Mismatches are
 * appended to a caller-owned list, so an empty list after a call means nothing differed. The
 * generating half fills a message recursively from one random engine, so its content depends on
 * the seed and on the order of calls.
 */
#pragma once

// Test support: compares the core's message records with libprotobuf's generated
// messages through reflection, and builds random generated messages. Tests only; the
// core itself never links libprotobuf.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/schema/wire_codec.h"

namespace velk::wire::oracle {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using google::protobuf::Reflection;

// Differences found, one line each ("Destination.port: 80 vs 443").
using Diffs = std::vector<std::string>;

// Declared ahead of its body because compare_value calls it for nested messages, which makes the
// two mutually recursive.
template <WireMessage M>
void compare(const M& record, const Message& proto, Diffs& diffs);

namespace detail {

// Selects the presence rule in compare_def: an optional member must match a field that tracks
// presence, a plain member one that does not.
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Maps a record member type to the reflection type it must face. int32_t stands for an enum number
// here, so an int32_t member does not fit a plain int32 schema field.
template <class T>
FieldDescriptor::CppType expected_cpp_type() {
  if constexpr (std::is_same_v<T, uint32_t>) return FieldDescriptor::CPPTYPE_UINT32;
  if constexpr (std::is_same_v<T, uint64_t>) return FieldDescriptor::CPPTYPE_UINT64;
  if constexpr (std::is_same_v<T, int64_t>) return FieldDescriptor::CPPTYPE_INT64;
  if constexpr (std::is_same_v<T, int32_t>) return FieldDescriptor::CPPTYPE_ENUM;
  if constexpr (std::is_same_v<T, bool>) return FieldDescriptor::CPPTYPE_BOOL;
  if constexpr (std::is_same_v<T, float>) return FieldDescriptor::CPPTYPE_FLOAT;
  if constexpr (std::is_same_v<T, double>) return FieldDescriptor::CPPTYPE_DOUBLE;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    return FieldDescriptor::CPPTYPE_STRING;
  }
  if constexpr (WireMessage<T>) return FieldDescriptor::CPPTYPE_MESSAGE;
}

// Checks that the record's member type fits the schema field (kind and, for strings and
// bytes, the exact type).
template <class T>
bool type_fits(const FieldDescriptor* fd) {
  // This test comes first because message_type() below is meaningful only for message fields.
  // std::string and Bytes both pass it as CPPTYPE_STRING, so the exact type() has to tell them
  // apart.
  if (fd->cpp_type() != expected_cpp_type<T>()) return false;
  if constexpr (std::is_same_v<T, std::string>) return fd->type() == FieldDescriptor::TYPE_STRING;
  if constexpr (std::is_same_v<T, Bytes>) return fd->type() == FieldDescriptor::TYPE_BYTES;
  if constexpr (WireMessage<T>) return fd->message_type()->name() == T::kName;
  return true;
}

template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return "\"" + v + "\"";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return "bytes[" + std::to_string(v.size()) + "]";
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return std::to_string(v);
  }
}

// Compares one singular value of type T with the proto's value (repeated index `i`, or
// -1 for a singular field). Floats compare by bit pattern.
template <class T>
void compare_value(const T& value, const Message& proto, const FieldDescriptor* fd, int i,
                   const std::string& where, Diffs& diffs) {
  const Reflection* r = proto.GetReflection();
  if constexpr (WireMessage<T>) {
    // The nested call builds its paths from the nested record's own kName, so its lines do not
    // carry the outer field's name or the element index.
    compare(value, i < 0 ? r->GetMessage(proto, fd) : r->GetRepeatedMessage(proto, fd, i), diffs);
    return;
  } else {
    T expected{};
    if constexpr (std::is_same_v<T, uint32_t>) {
      expected = i < 0 ? r->GetUInt32(proto, fd) : r->GetRepeatedUInt32(proto, fd, i);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      expected = i < 0 ? r->GetUInt64(proto, fd) : r->GetRepeatedUInt64(proto, fd, i);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      expected = i < 0 ? r->GetInt64(proto, fd) : r->GetRepeatedInt64(proto, fd, i);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      expected = i < 0 ? r->GetEnumValue(proto, fd) : r->GetRepeatedEnumValue(proto, fd, i);
    } else if constexpr (std::is_same_v<T, bool>) {
      expected = i < 0 ? r->GetBool(proto, fd) : r->GetRepeatedBool(proto, fd, i);
    } else if constexpr (std::is_same_v<T, float>) {
      float f = i < 0 ? r->GetFloat(proto, fd) : r->GetRepeatedFloat(proto, fd, i);
      // Comparing bits makes 0.0 and -0.0 differ and lets a NaN match a NaN with the same payload;
      // operator== would do the opposite in both cases.
      if (std::bit_cast<uint32_t>(f) != std::bit_cast<uint32_t>(value)) {
        diffs.push_back(where + ": float bits differ");
      }
      return;
    } else if constexpr (std::is_same_v<T, double>) {
      double d = i < 0 ? r->GetDouble(proto, fd) : r->GetRepeatedDouble(proto, fd, i);
      if (std::bit_cast<uint64_t>(d) != std::bit_cast<uint64_t>(value)) {
        diffs.push_back(where + ": double bits differ");
      }
      return;
    } else if constexpr (std::is_same_v<T, std::string>) {
      expected = i < 0 ? r->GetString(proto, fd) : r->GetRepeatedString(proto, fd, i);
    } else if constexpr (std::is_same_v<T, Bytes>) {
      // Reflection hands out bytes fields as std::string, so the content is copied into Bytes
      // before the comparison.
      std::string s = i < 0 ? r->GetString(proto, fd) : r->GetRepeatedString(proto, fd, i);
      expected.assign(s.begin(), s.end());
    }
    if (!(value == expected)) diffs.push_back(where + ": " + show(value) + " vs " + show(expected));
  }
}

template <class M, class T>
void compare_def(const M& record, const Message& proto, const FieldDef<M, T>& def, Diffs& diffs) {
  const Descriptor* d = proto.GetDescriptor();
  const FieldDescriptor* fd = d->FindFieldByNumber(static_cast<int>(def.number));
  std::string where = std::string(M::kName) + "." + std::string(def.name);
  // Lookup is by number and the name is checked after it, so a renumbered and a renamed field are
  // both reported. A proto3 optional field sits in a synthetic oneof, for which
  // real_containing_oneof() is null, so it still counts as plain.
  if (!fd || fd->name() != def.name || fd->real_containing_oneof() != nullptr) {
    diffs.push_back(where + ": not a plain field of " + d->full_name());
    return;
  }
  const Reflection* r = proto.GetReflection();
  const T& value = record.*(def.member);
  if constexpr (kIsOptional<T>) {
    using V = typename T::value_type;
    // The shape is checked before any value is read, because reflection getters abort on a field
    // of the wrong type or label. Singular message fields have presence, so a record must hold
    // them as optional.
    if (fd->is_repeated() || !fd->has_presence() || !type_fits<V>(fd)) {
      diffs.push_back(where + ": record type does not fit the schema field");
      return;
    }
    // When both sides are unset neither branch runs and nothing is reported. A field explicitly
    // set to its default is present, so it differs from an empty optional.
    if (value.has_value() != r->HasField(proto, fd)) {
      diffs.push_back(where + ": presence differs");
    } else if (value) {
      compare_value(*value, proto, fd, -1, where, diffs);
    }
  } else if constexpr (wire::detail::kIsRepeated<T>) {
    using E = typename T::value_type;
    if (!fd->is_repeated() || !type_fits<E>(fd)) {
      diffs.push_back(where + ": record type does not fit the schema field");
      return;
    }
    int n = r->FieldSize(proto, fd);
    // Unequal lengths give one line and stop here, which keeps the index in the loop below valid
    // on both sides.
    if (static_cast<int>(value.size()) != n) {
      diffs.push_back(where + ": " + std::to_string(value.size()) + " elements vs " +
                      std::to_string(n));
      return;
    }
    for (int i = 0; i < n; ++i) compare_value(value[i], proto, fd, i, where, diffs);
  } else {
    if (fd->is_repeated() || fd->has_presence() || !type_fits<T>(fd)) {
      diffs.push_back(where + ": record type does not fit the schema field");
      return;
    }
    compare_value(value, proto, fd, -1, where, diffs);
  }
}

template <class M, class V>
void compare_def(const M& record, const Message& proto, const OneofDef<M, V>& def, Diffs& diffs) {
  const Descriptor* d = proto.GetDescriptor();
  std::string where = std::string(M::kName) + "." + std::string(def.name);
  const OneofDescriptor* od = d->FindOneofByName(std::string(def.name));
  // With the case count equal here and the numbers proved consecutive below, a field number can be
  // turned into a variant index by plain arithmetic.
  if (!od || od->field_count() != static_cast<int>(OneofDef<M, V>::kCases)) {
    diffs.push_back(where + ": not a oneof of " + d->full_name() + " with this many cases");
    return;
  }
  for (int i = 0; i < od->field_count(); ++i) {
    if (od->field(i)->number() != static_cast<int>(def.first_number) + i) {
      diffs.push_back(where + ": case numbers are not consecutive from the first");
      return;
    }
  }
  const V& value = record.*(def.member);
  const FieldDescriptor* set = proto.GetReflection()->GetOneofFieldDescriptor(proto, od);
  // Index 0 means no case is set, and the cases follow from 1. With first_number 4 and field 6
  // set, the index is 6 - 4 + 1 = 3.
  size_t proto_index = set ? static_cast<size_t>(set->number()) - def.first_number + 1 : 0;
  if (value.index() != proto_index) {
    diffs.push_back(where + ": case " + std::to_string(value.index()) + " vs " +
                    std::to_string(proto_index));
    return;
  }
  std::visit(
      [&](const auto& held) {
        using A = std::decay_t<decltype(held)>;
        // The empty alternative has no value to compare, and set is null when the message has no
        // case set, so it must not be dereferenced there.
        if constexpr (!std::is_same_v<A, std::monostate>) {
          if (!type_fits<A>(set)) {
            diffs.push_back(where + ": case type does not fit " + set->name());
            return;
          }
          compare_value(held, proto, set, -1, where + "." + set->name(), diffs);
        }
      },
      value);
}

}  // namespace detail

// Field by field: names, numbers, kinds and presence of the record's table against the
// schema's descriptor, and every value.
template <WireMessage M>
void compare(const M& record, const Message& proto, Diffs& diffs) {
  // Only the short message name is compared, not the package. On a mismatch the walk is skipped,
  // since each field would otherwise add its own line.
  if (proto.GetDescriptor()->name() != M::kName) {
    diffs.push_back(std::string(M::kName) + ": compared with " + proto.GetDescriptor()->name());
    return;
  }
  // The fold visits the table in order, and overload resolution picks the FieldDef or OneofDef
  // version. Only table entries are visited, so a schema field absent from the table yields no
  // line; table_field_count gives a number to hold against the descriptor's field count.
  std::apply([&](const auto&... defs) { (detail::compare_def(record, proto, defs, diffs), ...); },
             M::fields());
}

// The number of schema fields the record's table covers (a oneof counts its cases).
template <WireMessage M>
int table_field_count() {
  auto count = [](const auto& def) -> int {
    // Having a first_number is what marks an entry as a oneof. Two plain fields and a oneof of
    // three cases give 0 + 1 + 1 + 3 = 5, and an empty table gives 0.
    if constexpr (requires { def.first_number; }) {
      return static_cast<int>(std::remove_cvref_t<decltype(def)>::kCases);
    } else {
      return 1;
    }
  };
  return std::apply([&](const auto&... defs) { return (0 + ... + count(defs)); }, M::fields());
}

// Fills generated messages with random content from a seeded generator. Floats avoid
// -0.0 and NaN, whose handling differs by design and is tested on its own.
class RandomMessageBuilder {
 public:
  explicit RandomMessageBuilder(uint64_t seed) : rng_(seed) {}

  // Does not clear the message first: repeated elements and unknown fields are appended to
  // whatever it already holds.
  void fill(Message* m, int depth = 0) {
    const Descriptor* d = m->GetDescriptor();
    for (int i = 0; i < d->oneof_decl_count(); ++i) {
      const OneofDescriptor* od = d->oneof_decl(i);
      // Synthetic oneofs wrap proto3 optional fields. The second loop handles those fields, so
      // filling them here too would set them twice.
      if (od->is_synthetic()) continue;
      int choice = uniform(0, od->field_count());  // field_count means none
      // The chosen case can still stay unset, because without force fill_field makes its own
      // presence and depth decisions.
      if (choice < od->field_count()) fill_field(m, od->field(choice), depth);
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* fd = d->field(i);
      if (fd->real_containing_oneof()) continue;
      fill_field(m, fd, depth);
    }
    if (chance(0.3)) add_unknown_fields(m);
  }

  // Sets one case of a oneof (by its position among the cases) to random content.
  void fill_case(Message* m, const OneofDescriptor* od, int index, int depth = 0) {
    // Without this, a message case that is already set would be returned as it is by
    // MutableMessage and filled on top of its old content.
    m->GetReflection()->ClearOneof(m, od);
    fill_field(m, od->field(index), depth, /*force=*/true);
  }

  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // Both ends are included, and lo must not exceed hi.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  // Bounds the recursion for message types that contain themselves. A message at this depth gets
  // scalars but no nested messages and no repeated elements.
  static constexpr int kMaxDepth = 6;

  void fill_field(Message* m, const FieldDescriptor* fd, int depth, bool force = false) {
    const Reflection* r = m->GetReflection();
    if (fd->is_repeated()) {
      int n = depth >= kMaxDepth ? 0 : uniform(0, 3);
      for (int k = 0; k < n; ++k) add_repeated(m, fd, depth);
      return;
    }
    if (fd->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // MutableMessage marks the field present even if fill then sets nothing, so present but
      // empty messages occur. Force applies to this one field only; the nested fill goes back to
      // random choices.
      if (force || (depth < kMaxDepth && chance(0.6))) fill(r->MutableMessage(m, fd), depth + 1);
      return;
    }
    // Explicit fields are present half the time, often with their default value.
    if (!force && fd->has_presence() && chance(0.5)) return;
    set_scalar(m, fd);
  }

  void set_scalar(Message* m, const FieldDescriptor* fd) {
    const Reflection* r = m->GetReflection();
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_UINT32:
        // Keeps the low 32 bits: UINT64_MAX becomes UINT32_MAX, and 1 << 40 becomes 0.
        r->SetUInt32(m, fd, static_cast<uint32_t>(random_u64()));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        r->SetUInt64(m, fd, random_u64());
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        r->SetInt64(m, fd, static_cast<int64_t>(random_u64()));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->SetBool(m, fd, chance(0.5));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->SetEnumValue(m, fd, random_enum(fd));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        r->SetFloat(m, fd, random_float());
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        r->SetDouble(m, fd,
                     chance(0.3) ? 0.0 : std::uniform_real_distribution<double>(-1e9, 1e9)(rng_));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        // A string field must hold valid UTF-8, so arbitrary bytes go only to bytes fields.
        r->SetString(m, fd,
                     fd->type() == FieldDescriptor::TYPE_BYTES ? random_bytes() : random_text());
        break;
      default:
        break;
    }
  }

  void add_repeated(Message* m, const FieldDescriptor* fd, int depth) {
    const Reflection* r = m->GetReflection();
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // No depth check is needed here, because fill_field asks for no elements once the limit is
        // reached.
        fill(r->AddMessage(m, fd), depth + 1);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->AddEnumValue(m, fd, random_enum(fd));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->AddString(m, fd,
                     fd->type() == FieldDescriptor::TYPE_BYTES ? random_bytes() : random_text());
        break;
      default:
        break;  // the schema has no other repeated kinds
    }
  }

  // Favours values at the edges of varint encoding: 2 to 300 crosses from one byte to two at 128,
  // and UINT64_MAX takes ten bytes. Cast to int64_t, UINT64_MAX becomes -1 and 1 << 63 becomes
  // INT64_MIN.
  uint64_t random_u64() {
    switch (uniform(0, 6)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return uniform(2, 300);
      case 3:
        return UINT64_MAX;
      case 4:
        return uint64_t{1} << uniform(0, 63);
      default:
        return rng_();
    }
  }

  // Mixes declared and undeclared numbers. Negative ones matter because an enum is sign-extended
  // to 64 bits on the wire and takes ten bytes. The count serves as the first unknown number,
  // which holds while the enum's values run from 0 without gaps.
  int random_enum(const FieldDescriptor* fd) {
    int known = fd->enum_type()->value_count();
    switch (uniform(0, 5)) {
      case 0:
        return 0;
      case 1:
        return -1;
      case 2:
        return uniform(known, 1000);  // an unknown number
      case 3:
        return INT32_MIN;
      default:
        return uniform(0, known - 1);
    }
  }

  float random_float() {
    if (chance(0.3)) return 0.0f;
    return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng_);
  }

  std::string random_text() {
    static const char* const kPieces[] = {"a", "Z", "0",  " ", "%",    ":",
                                          ".", "é", "漢", "😀", "\x7f", "\t"};
    std::string s;
    int n = uniform(0, 8);
    // Whole characters of one to four bytes are appended, so the text stays valid UTF-8. The upper
    // bound is the last index of kPieces and must change with the array.
    for (int i = 0; i < n; ++i) s += kPieces[uniform(0, 11)];
    return s;
  }

  std::string random_bytes() {
    std::string s(static_cast<size_t>(uniform(0, 12)), '\0');
    // The full byte range brings in zero bytes and invalid UTF-8, which a bytes field must carry
    // unchanged.
    for (char& c : s) c = static_cast<char>(uniform(0, 255));
    return s;
  }

  // Fields the schema does not declare, of every wire type, so decoders must skip them.
  void add_unknown_fields(Message* m) {
    const Descriptor* d = m->GetDescriptor();
    google::protobuf::UnknownFieldSet* unknown = m->GetReflection()->MutableUnknownFields(m);
    int count = uniform(1, 3);
    for (int i = 0; i < count; ++i) {
      int number;
      do {
        // The range reaches tags of one, two and three bytes, since field numbers from 2048 need a
        // third. Declared numbers are drawn again, because a decoder would read those as real
        // fields.
        number = uniform(1, 2100);
      } while (d->FindFieldByNumber(number) != nullptr);
      switch (uniform(0, 4)) {
        case 0:
          unknown->AddVarint(number, random_u64());
          break;
        case 1:
          unknown->AddFixed32(number, static_cast<uint32_t>(rng_()));
          break;
        case 2:
          unknown->AddFixed64(number, rng_());
          break;
        case 3:
          unknown->AddLengthDelimited(number, random_bytes());
          break;
        default: {
          // A group has no length prefix, so a decoder must step through its fields to the
          // matching end tag. The inner numbers belong to the group and may coincide with the
          // message's own fields.
          google::protobuf::UnknownFieldSet* group = unknown->AddGroup(number);
          group->AddVarint(uniform(1, 50), random_u64());
          group->AddLengthDelimited(uniform(1, 50), random_bytes());
          break;
        }
      }
    }
  }

  // Shared by all the draws, so adding, removing or reordering one changes the content generated
  // after it for the same seed.
  std::mt19937_64 rng_;
};

}  // namespace velk::wire::oracle
