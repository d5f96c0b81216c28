#pragma once

// The one strict reader of record JSON.
//
// A record family makes its record readable by one overload found by argument-dependent
// lookup, next to the record type, built on a RecordShape and read_record():
//
//   inline constexpr records::MemberSpec kDestinationMembers[] = {
//       {"hostname", records::MemberKind::kOptional},
//       {"ip_address"},                                   // required
//       {"port"},
//       {"country_code", records::MemberKind::kOptional},
//       {"autonomous_system_number", records::MemberKind::kOptional},
//   };
//   inline constexpr records::RecordShape kDestinationShape{"struct Destination",
//                                                           kDestinationMembers};
//
//   Status read_json_value(records::ValueReader& r, Destination& d) {
//     d = Destination{};  // absent optional members stay empty, defaulted ones default
//     return r.read_record(kDestinationShape, [&](size_t i, records::ValueReader& v) {
//       return records::read_nth(i, v, d.hostname, d.ip_address, d.port, d.country_code,
//                                d.autonomous_system_number);
//     });
//   }
//
//   Result<Destination> parsed = records::read_record_json<Destination>(text);
//
// read_record() accepts the object form (members in any order; duplicate, unknown and
// missing members reported with their texts and positions) and the sequence form (the
// members in declaration order). The member callback is called once per member found,
// with the reader positioned at its value; members not found are left untouched, so the
// record must hold its defaults before the call.
//
// Errors. Every failure is a velk::Error whose code is kReadErrorCode and whose message
// is the whole read error text, "{message} at line {line} column {column}". Inside a
// read, an error raised by a value check (such as a missing member) is first "unplaced"
// (code kUnplacedErrorCode, message alone) and receives its position where the text
// reader finishes the enclosing value, exactly as the positions of the stored format
// require. Record readers that build their own errors use the *_error() helpers below
// and return them unplaced; the reader places them.
//
// Sources. ValueReader is either the text reader (JsonReader) or a reader over a value
// that was read whole before its type was known (BufferedReader over a BufferedValue).
// Record readers are written once against ValueReader and serve both.
//
// Safety: every object or array that is read into a value takes one level of a budget of
// 128 ("recursion limit exceeded"); values of unknown members are skipped without
// recursion and without using the budget; nothing is read past the end of the text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/ip_address.h"
#include "core/base/result.h"
#include "core/records/enums.h"
#include "core/records/uuid.h"

namespace velk::records {

// The code of every read error a reading entry returns.
inline constexpr std::string_view kReadErrorCode = "record.read";
// The code of an error that still waits for its position (inside a read only).
inline constexpr std::string_view kUnplacedErrorCode = "record.read.unplaced";

// ---- Callables passed by reference without allocation -------------------------------

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// ---- Record shapes --------------------------------------------------------------------

enum class MemberKind : uint8_t {
  kRequired,   // an absent key is "missing field"
  kOptional,   // an absent key (and null) reads as nothing; needs its place in a sequence
  kDefaulted,  // an absent key keeps the default; may be left out at a sequence's end
};

struct MemberSpec {
  std::string_view name;
  MemberKind kind = MemberKind::kRequired;
};

enum class UnknownMembers : uint8_t {
  kSkip,    // domain records: the value is read over, whatever it holds
  kReject,  // AI records: "unknown field `{}`, expected {}"
};

struct RecordShape {
  // What a value of another kind was expected to be: "struct Destination", or
  // "struct variant Profile::Domain" for the case of a tagged value.
  std::string_view expected;
  std::span<const MemberSpec> members;
  UnknownMembers unknown = UnknownMembers::kSkip;
};

// ---- Buffered values ------------------------------------------------------------------

// A JSON value read whole before its type is known. Numbers keep their reading kind:
// unsigned (no sign, no fraction, no exponent, up to 2^64-1), signed (negative, down to
// -2^63) or float (everything else, -0 included). Objects keep their members in
// document order, duplicates included.
struct BufferedMember;

struct BufferedValue {
  enum class Kind : uint8_t { kUnit, kBool, kUnsigned, kSigned, kFloat, kText, kSequence, kMap };

  Kind kind = Kind::kUnit;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<BufferedValue> sequence;
  std::vector<BufferedMember> map;
};

// One member of a buffered object.
struct BufferedMember {
  std::string name;
  BufferedValue value;
};

// How an error text names a buffered value: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const BufferedValue& value);

// ---- The reader interface -------------------------------------------------------------

class ValueReader;
class JsonReader;
class QuickValues;

// Reads one member: `index` is its position in the shape.
using MemberReader = FunctionRef<Status(size_t index, ValueReader& value)>;
// Reads one element of a sequence.
using ElementReader = FunctionRef<Status(ValueReader& element)>;
// Reads one member of an object; `key` (escapes decoded) stays valid only until the value
// is read. Must read or skip the value, or fail.
using EntryReader = FunctionRef<Status(std::string_view key, ValueReader& value)>;

// How the next value begins: for readers that accept two forms (object or array) and
// choose before reading.
enum class ValueStart : uint8_t { kObject, kArray, kOther, kEnd };

class ValueReader {
 public:
  virtual ~ValueReader() = default;

  // Tells how the next value begins without reading it (a member's colon and whitespace
  // before the value are read).
  virtual Status peek_value_start(ValueStart& start) = 0;

  // Scalars. Each reads exactly one value; `expected` texts are "a string",
  // "a boolean", "u8" ... "i64", "f32", "a formatted UUID string", "IP address".
  virtual Status read_string(std::string& out) = 0;
  virtual Status read_bool(bool& out) = 0;
  virtual Status read_u8(uint8_t& out) = 0;
  virtual Status read_u16(uint16_t& out) = 0;
  virtual Status read_u32(uint32_t& out) = 0;
  virtual Status read_u64(uint64_t& out) = 0;
  virtual Status read_i64(int64_t& out) = 0;
  // Any number, to the nearest 32-bit float (beyond its range: an infinity).
  virtual Status read_f32(float& out) = 0;
  virtual Status read_uuid(Uuid& out) = 0;
  virtual Status read_ip_address(IpAddress& out) = 0;

  // An enumeration without data: its spelling as a string, or the one-member object
  // {"spelling":null}. `index` receives the position of the spelling in `names`.
  virtual Status read_enum(std::span<const std::string_view> names, size_t& index) = 0;
  // A case name that must be a JSON string ("expected variant identifier" otherwise).
  virtual Status read_variant_identifier(std::span<const std::string_view> names,
                                         size_t& index) = 0;

  // If a null stands here, consumes it and sets `is_null`; otherwise consumes nothing.
  virtual Status read_null(bool& is_null) = 0;

  // Containers; `expected` names the kind for a value that is not one.
  virtual Status read_sequence(std::string_view expected, ElementReader each) = 0;
  // An array of exactly `size` elements (pairs, fixed arrays): fewer is "invalid length".
  virtual Status read_tuple(size_t size, std::string_view expected, MemberReader each) = 0;
  virtual Status read_object(std::string_view expected, EntryReader each) = 0;
  virtual Status read_record(const RecordShape& shape, MemberReader each) = 0;

  // Reads over one value of any kind and depth.
  virtual Status skip_value() = 0;
  // Reads one value whole.
  virtual Status read_buffered(BufferedValue& out) = 0;

  // Gives an unplaced error the reader's current position (the text reader) or leaves it
  // for the enclosing text to place (a buffered reader). Other errors pass unchanged.
  virtual Error place(Error error) = 0;

  // The text reader behind this reader, for readers that take its direct path; null for a
  // buffered reader.
  virtual JsonReader* text_reader() { return nullptr; }
};

// ---- The text reader ------------------------------------------------------------------

class JsonReader final : public ValueReader {
 public:
  // The text must outlive the reader.
  explicit JsonReader(std::string_view text);

  Status peek_value_start(ValueStart& start) override;
  Status read_string(std::string& out) override;
  Status read_bool(bool& out) override;
  Status read_u8(uint8_t& out) override;
  Status read_u16(uint16_t& out) override;
  Status read_u32(uint32_t& out) override;
  Status read_u64(uint64_t& out) override;
  Status read_i64(int64_t& out) override;
  Status read_f32(float& out) override;
  Status read_uuid(Uuid& out) override;
  Status read_ip_address(IpAddress& out) override;
  Status read_enum(std::span<const std::string_view> names, size_t& index) override;
  Status read_variant_identifier(std::span<const std::string_view> names, size_t& index) override;
  Status read_null(bool& is_null) override;
  Status read_sequence(std::string_view expected, ElementReader each) override;
  Status read_tuple(size_t size, std::string_view expected, MemberReader each) override;
  Status read_object(std::string_view expected, EntryReader each) override;
  Status read_record(const RecordShape& shape, MemberReader each) override;
  Status skip_value() override;
  Status read_buffered(BufferedValue& out) override;
  Error place(Error error) override;

  // An internally tagged value: an object carrying the case name in its member `tag`
  // (anywhere among the members), or an array whose first element is the case name. The
  // other members (or elements) are returned whole in `content`, a map or a sequence,
  // for the case's own reader. Scalars fail with "invalid type: {}, expected {expected}".
  Status read_internally_tagged(std::string_view tag, std::span<const std::string_view> cases,
                                std::string_view expected, size_t& case_index,
                                BufferedValue& content);

  // After the value: only whitespace may follow ("trailing characters").
  Status finish();

  // An array of u8 values, as the general sequence read gives it (same bytes, same errors at
  // the same places), with the compact numbers the writer writes read in place instead of
  // through the typed number reader.
  Status read_u8_sequence(std::vector<uint8_t>& out);

  // A record read through a field table: as read_record(), with member `i` read by
  // `readers[i](*this, record, failure)`, which returns false with the error in `failure`.
  // The table's keys are plain (no escape, quote or control byte), which lets a key that
  // stands where the table expects it be matched in place.
  using MemberFunction = bool (*)(JsonReader& reader, void* record, Status& failure);
  // Reads the members that stand first in the object in table order, with no whitespace, as
  // the writer lays them out; stops at the first that does not, having read nothing of it.
  // `done` receives how many were read; returns false with the error in `failure` when a
  // member's value fails, exactly where the general loop would fail on it.
  using InOrderFunction = bool (*)(JsonReader& reader, void* record, size_t& done, Status& failure);
  Status read_record_with(const RecordShape& shape, const MemberFunction* readers, void* record,
                          InOrderFunction in_order = nullptr);

  // Marks `record` as just built with T's defaults, so the field-table reader of T that reads
  // into that very object next need not reset it first. take_fresh() tells whether `record`
  // (of type T) is the marked object, and clears the mark either way.
  template <class T>
  void mark_fresh(const T& record) {
    fresh_record_ = &record;
    fresh_type_ = &kTypeTag<T>;
  }
  template <class T>
  bool take_fresh(const T& record) {
    const bool fresh = fresh_record_ == &record && fresh_type_ == &kTypeTag<T>;
    fresh_record_ = nullptr;
    return fresh;
  }

  JsonReader* text_reader() override { return this; }

  // Byte offset of the next unread byte.
  size_t position() const { return pos_; }

  class Impl;

 private:
  friend class Impl;
  friend class QuickValues;

  std::string_view text_;
  size_t pos_ = 0;
  int remaining_depth_ = 128;
  bool colon_pending_ = false;
  std::string scratch_;
  // One tag per type: with the address, the object mark_fresh() named.
  template <class T>
  static constexpr char kTypeTag = 0;
  const void* fresh_record_ = nullptr;
  const void* fresh_type_ = nullptr;
};

// ---- The buffered reader --------------------------------------------------------------

// Converts one buffered value (which must outlive the reader). Its errors are unplaced:
// the text reader that read the value places them.
class BufferedReader final : public ValueReader {
 public:
  explicit BufferedReader(const BufferedValue& value) : value_(&value) {}

  Status peek_value_start(ValueStart& start) override;
  Status read_string(std::string& out) override;
  Status read_bool(bool& out) override;
  Status read_u8(uint8_t& out) override;
  Status read_u16(uint16_t& out) override;
  Status read_u32(uint32_t& out) override;
  Status read_u64(uint64_t& out) override;
  Status read_i64(int64_t& out) override;
  Status read_f32(float& out) override;
  Status read_uuid(Uuid& out) override;
  Status read_ip_address(IpAddress& out) override;
  Status read_enum(std::span<const std::string_view> names, size_t& index) override;
  Status read_variant_identifier(std::span<const std::string_view> names, size_t& index) override;
  Status read_null(bool& is_null) override;
  Status read_sequence(std::string_view expected, ElementReader each) override;
  Status read_tuple(size_t size, std::string_view expected, MemberReader each) override;
  Status read_object(std::string_view expected, EntryReader each) override;
  Status read_record(const RecordShape& shape, MemberReader each) override;
  Status skip_value() override;
  Status read_buffered(BufferedValue& out) override;
  Error place(Error error) override { return error; }

 private:
  template <class T>
  Status read_unsigned(T& out, std::string_view expected);

  const BufferedValue* value_;
};

// ---- Error texts ----------------------------------------------------------------------

// The names as a choice list: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Unplaced errors with the stored format's message texts.
Error unplaced_error(std::string message);
Error missing_field_error(std::string_view key);
Error duplicate_field_error(std::string_view key);
Error unknown_field_error(std::string_view key, std::span<const MemberSpec> members);
Error unknown_variant_error(std::string_view text, std::span<const std::string_view> names);
Error invalid_type_error(std::string_view found, std::string_view expected);
Error invalid_value_error(std::string_view found, std::string_view expected);
Error invalid_length_error(size_t length, std::string_view expected);

// "struct X with N elements" (or "... with 1 element") for a shape.
std::string sequence_expected(const RecordShape& shape);

// ---- Typed value readers (found by argument-dependent lookup through ValueReader) ----

// The scalar, enumeration and optional readers take the reader's own type: on the text
// reader (final) each call is direct, with no virtual dispatch; any other reader goes
// through ValueReader.
template <class R>
concept ValueReading = std::is_base_of_v<ValueReader, R>;

template <ValueReading R>
Status read_json_value(R& r, std::string& out) {
  return r.read_string(out);
}
template <ValueReading R>
Status read_json_value(R& r, bool& out) {
  return r.read_bool(out);
}
template <ValueReading R>
Status read_json_value(R& r, uint8_t& out) {
  return r.read_u8(out);
}
template <ValueReading R>
Status read_json_value(R& r, uint16_t& out) {
  return r.read_u16(out);
}
template <ValueReading R>
Status read_json_value(R& r, uint32_t& out) {
  return r.read_u32(out);
}
template <ValueReading R>
Status read_json_value(R& r, uint64_t& out) {
  return r.read_u64(out);
}
template <ValueReading R>
Status read_json_value(R& r, int64_t& out) {
  return r.read_i64(out);
}
template <ValueReading R>
Status read_json_value(R& r, float& out) {
  return r.read_f32(out);
}
template <ValueReading R>
Status read_json_value(R& r, Uuid& out) {
  return r.read_uuid(out);
}
template <ValueReading R>
Status read_json_value(R& r, IpAddress& out) {
  return r.read_ip_address(out);
}

template <ValueReading R, SpelledEnum E>
Status read_json_value(R& r, E& out) {
  size_t index = 0;
  VELK_RETURN_IF_ERROR(r.read_enum(spellings<E>(), index));
  out = static_cast<E>(index);
  return Status();
}

// null (or an absent member) is nothing; any other value is read as T.
template <ValueReading R, class T>
Status read_json_value(R& r, std::optional<T>& out) {
  bool is_null = false;
  VELK_RETURN_IF_ERROR(r.read_null(is_null));
  if (is_null) {
    out.reset();
    return Status();
  }
  // Read in place: a failed read fails the whole record, so a half-read value never
  // survives. On the text reader a record built here holds its defaults already, so its
  // field-table reader need not build them again.
  if constexpr (std::is_same_v<R, JsonReader>) {
    r.mark_fresh(out.emplace());
  } else {
    out.emplace();
  }
  return read_json_value(r, *out);
}

template <class T>
Status read_json_value(ValueReader& r, std::vector<T>& out) {
  out.clear();
  return r.read_sequence("a sequence", [&](ValueReader& element) -> Status {
    return read_json_value(element, out.emplace_back());
  });
}

// Byte arrays fill much of the stored AI state; the text reader reads them in one call.
inline Status read_json_value(JsonReader& r, std::vector<uint8_t>& out) {
  return r.read_u8_sequence(out);
}

// A repeated element counts once; the set keeps ascending order.
template <class T, class Compare>
Status read_json_value(ValueReader& r, std::set<T, Compare>& out) {
  out.clear();
  return r.read_sequence("a sequence", [&](ValueReader& element) -> Status {
    T value{};
    VELK_RETURN_IF_ERROR(read_json_value(element, value));
    out.insert(std::move(value));
    return Status();
  });
}

// Exactly 32 bytes (the novelty salt); fewer is "invalid length", more "trailing characters".
inline Status read_json_value(ValueReader& r, std::array<uint8_t, 32>& out) {
  return r.read_tuple(32, "an array of length 32",
                      [&](size_t i, ValueReader& v) { return v.read_u8(out[i]); });
}

template <class A, class B>
Status read_json_value(ValueReader& r, std::pair<A, B>& out) {
  return r.read_tuple(2, "a tuple of size 2", [&](size_t i, ValueReader& v) -> Status {
    return i == 0 ? read_json_value(v, out.first) : read_json_value(v, out.second);
  });
}

// A key given twice keeps the later value.
template <class V, class Compare>
Status read_json_value(ValueReader& r, std::map<std::string, V, Compare>& out) {
  out.clear();
  return r.read_object("a map", [&](std::string_view key, ValueReader& v) -> Status {
    std::string owned(key);
    V value{};
    VELK_RETURN_IF_ERROR(read_json_value(v, value));
    out.insert_or_assign(std::move(owned), std::move(value));
    return Status();
  });
}

// Enumeration keys are read from the key text in string form only.
template <SpelledEnum K, class V, class Compare>
Status read_json_value(ValueReader& r, std::map<K, V, Compare>& out) {
  out.clear();
  return r.read_object("a map", [&](std::string_view key, ValueReader& v) -> Status {
    std::optional<K> parsed = from_spelling<K>(key);
    if (!parsed) return v.place(unknown_variant_error(key, spellings<K>()));
    V value{};
    VELK_RETURN_IF_ERROR(read_json_value(v, value));
    out.insert_or_assign(*parsed, std::move(value));
    return Status();
  });
}

// Reads the member at `index` of a record's members, given in declaration order.
template <class... Members>
Status read_nth(size_t index, ValueReader& r, Members&... members) {
  Status status;
  size_t i = 0;
  auto visit = [&](auto& member) {
    if (i++ == index) status = read_json_value(r, member);
  };
  (visit(members), ...);
  return status;
}

// A reading entry into `out`, which must hold T's defaults: the whole stored text as one
// value of T, with nothing but whitespace after it. On failure `out` holds whatever was read
// and must be dropped. For readers of many records that place each one straight into its
// final storage.
template <class T>
Status read_record_json_into(std::string_view text, T& out) {
  JsonReader reader(text);
  reader.mark_fresh(out);
  Status status = read_json_value(static_cast<ValueReader&>(reader), out);
  if (!status.ok()) return reader.place(status.error());
  return reader.finish();
}

// A reading entry: the whole stored text as one value of T, with nothing but whitespace
// after it. T must be default-constructible with its defaults.
template <class T>
Result<T> read_record_json(std::string_view text) {
  // Read in place in the result: a large record is then never moved.
  Result<T> result{T{}};
  Status status = read_record_json_into(text, result.value());
  if (!status.ok()) result = status.error();
  return result;
}

}  // namespace velk::records
