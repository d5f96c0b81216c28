/*
 * Turns Protocol Buffers bytes into keys and values by moving one cursor, `pos_`, towards `end_`.
 * A caller reads a key, then either calls the read that fits its wire type or hands the key to
 * `skip_field`. Every failure ends in `fail` or `fail_wire_type`, which fill the reader's single
 * `error_` and return false, so a failing read can return their result directly. The cursor is not
 * rewound after a failure, so decoding has to stop there. `text` later joins the recorded cause
 * with the field path that the callers added on their way out.
 */
#include "core/schema/wire_format.h"

#include "core/base/utf8.h"

namespace velk::wire {

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::kVarint:
      return "Varint";
    case WireType::kSixtyFourBit:
      return "SixtyFourBit";
    case WireType::kLengthDelimited:
      return "LengthDelimited";
    case WireType::kStartGroup:
      return "StartGroup";
    case WireType::kEndGroup:
      return "EndGroup";
    case WireType::kThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "Unknown";
}

std::string WireDecodeError::description() const {
  switch (kind) {
    case Kind::kInvalidVarint:
      return "invalid varint";
    case Kind::kRecursionLimit:
      return "recursion limit reached";
    case Kind::kInvalidWireTypeValue:
      return "invalid wire type value: " + std::to_string(operand);
    case Kind::kInvalidKey:
      return "invalid key value: " + std::to_string(operand);
    case Kind::kInvalidTag:
      return "invalid tag value: 0";
    case Kind::kWrongWireType: {
      std::string text = "invalid wire type: ";
      text += wire_type_name(actual);
      text += " (expected ";
      text += wire_type_name(expected);
      text += ")";
      return text;
    }
    case Kind::kBufferUnderflow:
      return "buffer underflow";
    case Kind::kDelimitedLengthExceeded:
      return "delimited length exceeded";
    case Kind::kUnexpectedEndGroup:
      return "unexpected end group tag";
    case Kind::kInvalidUtf8:
      return "invalid string value: data is not UTF-8 encoded";
  }
  return "unknown decode failure";
}

std::string WireDecodeError::text() const {
  std::string out = "failed to decode Protobuf message: ";
  // Pairs are printed in stored order, so the innermost field comes first and the outermost
  // message stands next to the cause.
  for (const auto& [message, field] : context) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += description();
  return out;
}

bool is_valid_utf8(ByteView bytes) {
  return api::is_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Leaves `actual`, `expected` and `context` as they were; they carry meaning just for a wrong wire
// type and for the callers' path.
bool Reader::fail(WireDecodeError::Kind kind, uint64_t operand) {
  error_.kind = kind;
  error_.operand = operand;
  return false;
}

bool Reader::fail_wire_type(WireType actual, WireType expected) {
  error_.kind = WireDecodeError::Kind::kWrongWireType;
  error_.actual = actual;
  error_.expected = expected;
  return false;
}

// Each byte adds seven bits, lowest group first: 0xac 0x02 gives 44 | (2 << 7) = 300. `value` is
// written on success alone.
bool Reader::read_varint_slow(uint64_t& value) {
  uint64_t result = 0;
  for (int i = 0; i < 10; ++i) {
    // Input that ends inside a varint is reported as an invalid varint, not as a buffer underflow.
    if (pos_ == end_) break;
    uint8_t byte = *pos_++;
    // The tenth byte holds only the top bit of a 64-bit value.
    if (i == 9 && byte > 1) break;
    result |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if (byte < 0x80) {
      value = result;
      return true;
    }
  }
  return fail(WireDecodeError::Kind::kInvalidVarint);
}

// The order of the checks decides which error is reported. The bytes 0x86 0x01 give key 134, whose
// low three bits are 6, so the wire type is refused before the field number 16 is looked at.
bool Reader::read_key_slow(uint32_t& number, WireType& type) {
  uint64_t key;
  if (!read_varint(key)) return false;
  if (key > 0xffffffffu) return fail(WireDecodeError::Kind::kInvalidKey, key);
  uint64_t type_number = key & 7;
  if (type_number > 5) return fail(WireDecodeError::Kind::kInvalidWireTypeValue, type_number);
  number = static_cast<uint32_t>(key >> 3);
  if (number == 0) return fail(WireDecodeError::Kind::kInvalidTag);
  type = static_cast<WireType>(type_number);
  return true;
}

bool Reader::read_fixed32(uint32_t& value) {
  if (remaining() < 4) return fail(WireDecodeError::Kind::kBufferUnderflow);
  value = 0;
  // Shifting byte by byte reads little-endian on any host. The cast comes first because a promoted
  // `int` could not hold a high byte shifted by 24.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(pos_[i]) << (8 * i);
  pos_ += 4;
  return true;
}

bool Reader::read_fixed64(uint64_t& value) {
  if (remaining() < 8) return fail(WireDecodeError::Kind::kBufferUnderflow);
  value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(pos_[i]) << (8 * i);
  pos_ += 8;
  return true;
}

bool Reader::read_length(size_t& length) {
  uint64_t declared;
  if (!read_varint(declared)) return false;
  // Compared as 64 bits before narrowing, so a huge length cannot wrap to a small `size_t`.
  // Callers may then add the length to `pos_` without passing `end_`.
  if (declared > remaining()) return fail(WireDecodeError::Kind::kBufferUnderflow);
  length = static_cast<size_t>(declared);
  return true;
}

bool Reader::read_string(std::string& value) {
  size_t length;
  if (!read_length(length)) return false;
  // Checked before the copy. On bad text the old value is cleared and the cursor stays at the
  // first byte of the text.
  if (!is_valid_utf8(ByteView(pos_, length))) {
    value.clear();
    return fail(WireDecodeError::Kind::kInvalidUtf8);
  }
  value.assign(reinterpret_cast<const char*>(pos_), length);
  pos_ += length;
  return true;
}

bool Reader::read_bytes(Bytes& value) {
  size_t length;
  if (!read_length(length)) return false;
  value.assign(pos_, pos_ + length);
  pos_ += length;
  return true;
}

// The key has already been consumed; `number` serves to match a group's closing key.
bool Reader::skip_field(uint32_t number, WireType type, int budget) {
  if (budget <= 0) return fail(WireDecodeError::Kind::kRecursionLimit);
  // Stays 0 for varints and groups, which consume their own bytes, so the shared bounds check and
  // advance at the end do nothing for them.
  uint64_t length = 0;
  switch (type) {
    case WireType::kVarint: {
      uint64_t ignored;
      if (!read_varint(ignored)) return false;
      break;
    }
    case WireType::kSixtyFourBit:
      length = 8;
      break;
    case WireType::kThirtyTwoBit:
      length = 4;
      break;
    case WireType::kLengthDelimited:
      if (!read_varint(length)) return false;
      break;
    case WireType::kStartGroup:
      for (;;) {
        uint32_t inner_number;
        WireType inner_type;
        // A group that is never closed runs out of input here and fails as an invalid varint.
        if (!read_key(inner_number, inner_type)) return false;
        if (inner_type == WireType::kEndGroup) {
          if (inner_number != number) return fail(WireDecodeError::Kind::kUnexpectedEndGroup);
          break;
        }
        // With a budget of 1 an empty group passes, but a group that holds a field fails, because
        // that field gets 0. The closing key costs nothing.
        if (!skip_field(inner_number, inner_type, budget - 1)) return false;
      }
      break;
    case WireType::kEndGroup:
      return fail(WireDecodeError::Kind::kUnexpectedEndGroup);
  }
  if (length > remaining()) return fail(WireDecodeError::Kind::kBufferUnderflow);
  pos_ += length;
  return true;
}

}  // namespace velk::wire
