/*
 * Turns protobuf messages into bytes, JSON or a bare type name, reads them back from bytes, and
 * compares and hashes them through reflection, so the same code serves different message types.
 * Equality and hashing walk the descriptor's fields in the same order and recurse when a field
 * holds a message. The two walks must change together: whatever equality ignores the hash must
 * ignore too, or equal messages would hash apart. Nothing is kept between calls.
 */
#include "schema/message_util.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>

#include <climits>
#include <cmath>
#include <functional>

namespace velk::schema {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

bool decode(std::string_view bytes, Message& out) {
  out.Clear();
  // CodedInputStream takes an int size, so longer input is refused before the cast below could
  // change its value. Clear has already run, so this path leaves an empty message too.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  in.SetRecursionLimit(kMaxNesting);
  // The partial merge does not check required fields. A merge can also report success after
  // stopping at a tag that ends parsing, so ConsumedEntireMessage is what rejects leftover bytes,
  // such as those after a zero tag.
  if (!out.MergePartialFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
    out.Clear();
    return false;
  }
  return true;
}

std::optional<std::string> encode(const Message& message) {
  if (message.ByteSizeLong() >= static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  std::string bytes;
  if (!message.SerializePartialToString(&bytes)) return std::nullopt;
  return bytes;
}

std::string debug_description(const Message& message) {
  return message.GetDescriptor()->full_name();
}

namespace {

// Covers this level only; unknown fields of nested messages are compared when equals recurses into
// them. They are written in stored order, so the same fields in another order give different
// bytes.
std::string unknown_bytes(const Message& m) {
  std::string out;
  m.GetReflection()->GetUnknownFields(m).SerializeToString(&out);
  return out;
}

// Both messages must share the descriptor that f belongs to, and for a repeated field index must
// be valid in both. A singular field ignores index, and callers pass -1.
bool values_equal(const Message& a, const Message& b, const FieldDescriptor* f, int index) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
// EnumValue reads the plain number, so a value the enum does not name still compares.
#define VELK_CMP(CPPTYPE, Getter)                                                             \
  case FieldDescriptor::CPPTYPE:                                                              \
    return rep ? ra->GetRepeated##Getter(a, f, index) == rb->GetRepeated##Getter(b, f, index) \
               : ra->Get##Getter(a, f) == rb->Get##Getter(b, f);
    VELK_CMP(CPPTYPE_INT32, Int32)
    VELK_CMP(CPPTYPE_INT64, Int64)
    VELK_CMP(CPPTYPE_UINT32, UInt32)
    VELK_CMP(CPPTYPE_UINT64, UInt64)
    VELK_CMP(CPPTYPE_FLOAT, Float)
    VELK_CMP(CPPTYPE_DOUBLE, Double)
    VELK_CMP(CPPTYPE_BOOL, Bool)
    VELK_CMP(CPPTYPE_ENUM, EnumValue)
    VELK_CMP(CPPTYPE_STRING, String)
#undef VELK_CMP
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return rep ? equals(ra->GetRepeatedMessage(a, f, index), rb->GetRepeatedMessage(b, f, index))
                 : equals(ra->GetMessage(a, f), rb->GetMessage(b, f));
  }
  return false;
}

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

std::size_t hash_float(double v) {
  if (std::isnan(v)) return 0x7ff8;  // NaN equals nothing, so any fixed value is consistent
  if (v == 0) v = 0;                 // -0 equals 0
  return std::hash<double>{}(v);
}

// Must agree with values_equal type by type. Widening float to double is exact, so equal floats
// stay equal, and nested messages go back through hash().
std::size_t value_hash(const Message& m, const FieldDescriptor* f, int index) {
  const Reflection* r = m.GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
#define VELK_HASH(CPPTYPE, Getter, Fn) \
  case FieldDescriptor::CPPTYPE:       \
    return Fn(rep ? r->GetRepeated##Getter(m, f, index) : r->Get##Getter(m, f));
    VELK_HASH(CPPTYPE_INT32, Int32, std::hash<int64_t>{})
    VELK_HASH(CPPTYPE_INT64, Int64, std::hash<int64_t>{})
    VELK_HASH(CPPTYPE_UINT32, UInt32, std::hash<uint64_t>{})
    VELK_HASH(CPPTYPE_UINT64, UInt64, std::hash<uint64_t>{})
    VELK_HASH(CPPTYPE_FLOAT, Float, hash_float)
    VELK_HASH(CPPTYPE_DOUBLE, Double, hash_float)
    VELK_HASH(CPPTYPE_BOOL, Bool, std::hash<bool>{})
    VELK_HASH(CPPTYPE_ENUM, EnumValue, std::hash<int64_t>{})
    VELK_HASH(CPPTYPE_STRING, String, std::hash<std::string>{})
#undef VELK_HASH
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return hash(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
  }
  return 0;
}

}  // namespace

bool equals(const Message& a, const Message& b) {
  if (a.GetDescriptor() != b.GetDescriptor()) return false;
  const auto* d = a.GetDescriptor();
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->is_repeated()) {
      const int n = ra->FieldSize(a, f);
      if (n != rb->FieldSize(b, f)) return false;
      for (int k = 0; k < n; ++k) {
        if (!values_equal(a, b, f, k)) return false;
      }
      continue;
    }
    if (f->has_presence()) {
      const bool ha = ra->HasField(a, f);
      if (ha != rb->HasField(b, f)) return false;
      // Absent on both sides is equal. Skipping here also ends the recursion for a type that
      // contains itself, since reading an absent message field yields a default instance.
      if (!ha) continue;
    }
    if (!values_equal(a, b, f, -1)) return false;
  }
  return unknown_bytes(a) == unknown_bytes(b);
}

std::size_t hash(const Message& message) {
  const auto* d = message.GetDescriptor();
  const Reflection* r = message.GetReflection();
  std::size_t h = std::hash<std::string>{}(d->full_name());
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    mix(h, static_cast<std::size_t>(f->number()));
    if (f->is_repeated()) {
      const int n = r->FieldSize(message, f);
      // Mixing in the length marks where this field's elements end and the next field begins.
      mix(h, static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) mix(h, value_hash(message, f, k));
      continue;
    }
    if (f->has_presence()) {
      const bool present = r->HasField(message, f);
      mix(h, present);
      if (!present) continue;
    }
    mix(h, value_hash(message, f, -1));
  }
  mix(h, std::hash<std::string>{}(unknown_bytes(message)));
  return h;
}

std::optional<std::string> to_json(const Message& message) {
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  if (!google::protobuf::util::MessageToJsonString(message, &out, options).ok()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace velk::schema
