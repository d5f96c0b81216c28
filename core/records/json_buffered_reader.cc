/*
 * Serves typed reads from a value that is already held in memory as a tree. Each scalar read
 * compares the held kind with the wanted one and answers a mismatch with an error naming both;
 * numbers then pass through the shared range rules. Container reads wrap every child they visit in
 * a new reader and hand it to the caller's callback, so nesting follows the callbacks and the
 * first error ends the walk. Reads do not advance or alter the held value.
 */
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/json_members.h"
#include "core/records/json_number.h"
#include "core/records/json_read_errors.h"
#include "core/records/json_reader.h"

namespace velk::records {

using namespace json_detail;

namespace {

// Returns nothing for a kind that is not a number, which leaves the caller to build the type error
// with its own expected name.
std::optional<Number> buffered_number(const BufferedValue& v) {
  Number n;
  switch (v.kind) {
    case BufferedValue::Kind::kUnsigned:
      n.kind = Number::Kind::kUnsigned;
      n.u = v.unsigned_value;
      return n;
    case BufferedValue::Kind::kSigned:
      n.kind = Number::Kind::kSigned;
      n.i = v.signed_value;
      return n;
    case BufferedValue::Kind::kFloat:
      n.kind = Number::Kind::kFloat;
      n.f = v.float_value;
      return n;
    default:
      return std::nullopt;
  }
}

}  // namespace

// The limit comes from `T`, so the narrowing cast cannot lose bits: 70000 read into a uint16_t
// exceeds 65535 and ends in an error. `out` is written only on success.
template <class T>
Status BufferedReader::read_unsigned(T& out, std::string_view expected) {
  const std::optional<Number> n = buffered_number(*value_);
  if (!n) return invalid_type_error(describe(*value_), expected);
  uint64_t value = 0;
  VELK_RETURN_IF_ERROR(visit_unsigned(*n, std::numeric_limits<T>::max(), expected, value));
  out = static_cast<T>(value);
  return Status();
}

// Never fails. Text, numbers, booleans and null all count as `kOther`, so a caller learns only
// whether an object or an array form is present.
Status BufferedReader::peek_value_start(ValueStart& start) {
  start = value_->kind == BufferedValue::Kind::kMap        ? ValueStart::kObject
          : value_->kind == BufferedValue::Kind::kSequence ? ValueStart::kArray
                                                           : ValueStart::kOther;
  return Status();
}

Status BufferedReader::read_string(std::string& out) {
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "a string");
  }
  out = value_->text;
  return Status();
}

Status BufferedReader::read_bool(bool& out) {
  if (value_->kind != BufferedValue::Kind::kBool) {
    return invalid_type_error(describe(*value_), "a boolean");
  }
  out = value_->boolean;
  return Status();
}

Status BufferedReader::read_u8(uint8_t& out) { return read_unsigned(out, "u8"); }
Status BufferedReader::read_u16(uint16_t& out) { return read_unsigned(out, "u16"); }
Status BufferedReader::read_u32(uint32_t& out) { return read_unsigned(out, "u32"); }
Status BufferedReader::read_u64(uint64_t& out) { return read_unsigned(out, "u64"); }

Status BufferedReader::read_i64(int64_t& out) {
  const std::optional<Number> n = buffered_number(*value_);
  if (!n) return invalid_type_error(describe(*value_), "i64");
  return visit_i64(*n, out);
}

Status BufferedReader::read_f32(float& out) {
  const std::optional<Number> n = buffered_number(*value_);
  if (!n) return invalid_type_error(describe(*value_), "f32");
  // Unlike the integer reads, this has no range error: a number too large for a float becomes an
  // infinity.
  out = number_to_f32(*n);
  return Status();
}

Status BufferedReader::read_uuid(Uuid& out) {
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "a formatted UUID string");
  }
  std::optional<Uuid> parsed = parse_uuid(value_->text);
  if (!parsed) return unplaced_error("UUID parsing failed: " + uuid_parse_fault(value_->text));
  out = *parsed;
  return Status();
}

Status BufferedReader::read_ip_address(IpAddress& out) {
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "IP address");
  }
  std::optional<IpAddress> parsed = parse_ip_literal(value_->text);
  if (!parsed) return unplaced_error("invalid IP address syntax");
  out = *parsed;
  return Status();
}

// Accepts a name as text, or a map with that name as its single key and null or an empty map as
// its value. For `{"daemon":{}}` the name is `daemon` and the inner map is empty, so it reads like
// `"daemon"`. `index` is a position in `names`, so the order of that list matters.
Status BufferedReader::read_enum(std::span<const std::string_view> names, size_t& index) {
  const BufferedValue& v = *value_;
  if (v.kind == BufferedValue::Kind::kText) {
    const std::optional<size_t> found = find_name(names, v.text);
    if (!found) return unknown_variant_error(v.text, names);
    index = *found;
    return Status();
  }
  if (v.kind != BufferedValue::Kind::kMap) {
    return invalid_type_error(describe(v), "string or map");
  }
  // This check must precede the `front()` calls, which are undefined on an empty map.
  if (v.map.size() != 1) return invalid_value_error("map", "map with a single key");
  const std::string& name = v.map.front().name;
  const BufferedValue& inner = v.map.front().value;
  const std::optional<size_t> found = find_name(names, name);
  // The name is judged before its payload, so an unknown name with a bad payload is reported as an
  // unknown variant.
  if (!found) return unknown_variant_error(name, names);
  const bool unit = inner.kind == BufferedValue::Kind::kUnit ||
                    (inner.kind == BufferedValue::Kind::kMap && inner.map.empty());
  if (!unit) return invalid_type_error(describe(inner), "unit");
  index = *found;
  return Status();
}

// Stricter than `read_enum`: only text is accepted, and the single-key map form is a type error.
Status BufferedReader::read_variant_identifier(std::span<const std::string_view> names,
                                               size_t& index) {
  if (value_->kind != BufferedValue::Kind::kText) {
    return invalid_type_error(describe(*value_), "variant identifier");
  }
  const std::optional<size_t> found = find_name(names, value_->text);
  if (!found) return unknown_variant_error(value_->text, names);
  index = *found;
  return Status();
}

// Only reports whether the value is null. Any other kind is not an error here, and the value can
// still be read afterwards.
Status BufferedReader::read_null(bool& is_null) {
  is_null = value_->kind == BufferedValue::Kind::kUnit;
  return Status();
}

Status BufferedReader::read_sequence(std::string_view expected, ElementReader each) {
  if (value_->kind != BufferedValue::Kind::kSequence) {
    return invalid_type_error(describe(*value_), expected);
  }
  for (const BufferedValue& element : value_->sequence) {
    BufferedReader reader(element);
    VELK_RETURN_IF_ERROR(each(reader));
  }
  return Status();
}

// The length must match exactly, but it is judged along the way. For size 3, two elements are both
// passed on before length 2 is reported; with four, the first three are passed on before length 4
// is reported. The callback may thus have stored values when the read fails.
Status BufferedReader::read_tuple(size_t size, std::string_view expected, MemberReader each) {
  if (value_->kind != BufferedValue::Kind::kSequence) {
    return invalid_type_error(describe(*value_), expected);
  }
  const auto& elements = value_->sequence;
  for (size_t i = 0; i < size; ++i) {
    if (i >= elements.size()) return invalid_length_error(i, expected);
    BufferedReader reader(elements[i]);
    VELK_RETURN_IF_ERROR(each(i, reader));
  }
  if (elements.size() > size) {
    return invalid_length_error(elements.size(), elements_in_sequence(size));
  }
  return Status();
}

// Entries are passed on in held order without looking for repeated names, so a callback that needs
// unique keys must check them itself.
Status BufferedReader::read_object(std::string_view expected, EntryReader each) {
  if (value_->kind != BufferedValue::Kind::kMap) {
    return invalid_type_error(describe(*value_), expected);
  }
  for (const BufferedMember& member : value_->map) {
    BufferedReader reader(member.value);
    VELK_RETURN_IF_ERROR(each(member.name, reader));
  }
  return Status();
}

// Reads a record from a map by name or from a sequence by position, calling `each` with the
// member's index in the shape. Members read before an error have already been delivered, so the
// target may be partly filled on failure.
Status BufferedReader::read_record(const RecordShape& shape, MemberReader each) {
  const BufferedValue& v = *value_;
  if (v.kind == BufferedValue::Kind::kMap) {
    SeenMembers seen(shape.members.size());
    for (const BufferedMember& member : v.map) {
      const std::optional<size_t> index = find_member(shape.members, member.name);
      if (!index) {
        if (shape.unknown == UnknownMembers::kReject) {
          return unknown_field_error(member.name, shape.members);
        }
        continue;
      }
      // Tested before the value is read, so a repeated member cannot overwrite the first one.
      // Unknown names are skipped earlier and may repeat.
      if (seen.test(*index)) return duplicate_field_error(member.name);
      seen.set(*index);
      BufferedReader reader(member.value);
      VELK_RETURN_IF_ERROR(each(*index, reader));
    }
    // Only after the whole map has been walked is it known which members are absent.
    return check_required(shape, seen);
  }
  if (v.kind == BufferedValue::Kind::kSequence) {
    const auto& elements = v.sequence;
    size_t consumed = 0;
    for (size_t i = 0; i < shape.members.size(); ++i) {
      if (consumed >= elements.size()) {
        // A defaulted member past the end is skipped without calling `each`, so the target keeps
        // its initial value. With six members of which the last is defaulted, five elements
        // succeed, while four fail at index 4.
        if (shape.members[i].kind == MemberKind::kDefaulted) continue;
        return invalid_length_error(i, sequence_expected(shape));
      }
      BufferedReader reader(elements[consumed++]);
      VELK_RETURN_IF_ERROR(each(i, reader));
    }
    if (elements.size() > consumed) {
      return invalid_length_error(elements.size(), elements_in_sequence(consumed));
    }
    return Status();
  }
  return invalid_type_error(describe(v), shape.expected);
}

// There is nothing to skip: each reader stands on one value, and the containers step to the next
// child themselves.
Status BufferedReader::skip_value() { return Status(); }

Status BufferedReader::read_buffered(BufferedValue& out) {
  out = *value_;
  return Status();
}

}  // namespace velk::records
