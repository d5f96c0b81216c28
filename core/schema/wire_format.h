#pragma once

// Primitive operations of the Protocol Buffers binary format as the core reads and writes
// it: varints, keys, fixed-width values, length-delimited values, skipping of fields a
// message does not declare, and the decode error with its field-path context.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::wire {

using ByteView = std::span<const uint8_t>;
using Bytes = std::vector<uint8_t>;

// Every decode starts with this nesting budget; each nested message or group costs one.
inline constexpr int kRecursionBudget = 100;

enum class WireType : uint8_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

// "Varint", "LengthDelimited", ...: the names that decode errors use.
std::string_view wire_type_name(WireType type);

// Why a decode failed, and where: `context` lists (message, field) pairs from the
// innermost field outwards.
struct WireDecodeError {
  enum class Kind : uint8_t {
    kInvalidVarint,
    kRecursionLimit,
    kInvalidWireTypeValue,  // operand: the wire type number (6 or 7)
    kInvalidKey,            // operand: the key
    kInvalidTag,
    kWrongWireType,  // actual, expected
    kBufferUnderflow,
    kDelimitedLengthExceeded,
    kUnexpectedEndGroup,
    kInvalidUtf8,
  };

  Kind kind = Kind::kInvalidVarint;
  uint64_t operand = 0;
  WireType actual = WireType::kVarint;
  WireType expected = WireType::kVarint;
  std::vector<std::pair<std::string_view, std::string_view>> context;

  // "failed to decode Protobuf message: " then "Message.field: " per context pair, then
  // the kind's own text.
  std::string text() const;
  // The kind's own text without prefix and context ("buffer underflow").
  std::string description() const;

  friend bool operator==(const WireDecodeError&, const WireDecodeError&) = default;
};

// The number of bytes of the varint of `value`: 1 for 0 to 127, 10 from 2^63 on.
constexpr size_t varint_length(uint64_t value) {
  return static_cast<size_t>(((63 - std::countl_zero(value | 1)) * 9 + 73) / 64);
}

constexpr uint64_t make_key(uint32_t number, WireType type) {
  return (static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(type);
}

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(ByteView bytes);

// Reads one encoded message. Every read is bounded by the end of the whole input; a
// nested message's own end is checked by its caller after its fields are read. Each
// failing read records the error and returns false; the caller adds its field to the
// error's context and returns false in turn.
class Reader {
 public:
  explicit Reader(ByteView input) : pos_(input.data()), end_(input.data() + input.size()) {}

  const uint8_t* position() const { return pos_; }
  const uint8_t* end() const { return end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  // One-byte varints and keys (nearly every key and most values) are read inline; the
  // rest, and every failure, go the general way.
  bool read_varint(uint64_t& value) {
    if (pos_ != end_ && *pos_ < 0x80) {
      value = *pos_++;
      return true;
    }
    return read_varint_slow(value);
  }
  // Reads a key and checks it: key above 2^32 - 1, wire type 6 or 7, field number 0.
  bool read_key(uint32_t& number, WireType& type) {
    if (pos_ != end_ && *pos_ < 0x80) {
      const uint8_t key = *pos_;
      if ((key & 7) <= 5 && (key >> 3) != 0) {
        ++pos_;
        number = key >> 3;
        type = static_cast<WireType>(key & 7);
        return true;
      }
    }
    return read_key_slow(number, type);
  }
  bool read_fixed32(uint32_t& value);
  bool read_fixed64(uint64_t& value);
  // A varint length that the input must hold; the bytes are not consumed.
  bool read_length(size_t& length);
  bool read_string(std::string& value);
  bool read_bytes(Bytes& value);
  void advance(size_t count) { pos_ += count; }

  // Skips one field that the message does not declare; needs `budget` above 0, and each
  // field inside a group is skipped with one less.
  bool skip_field(uint32_t number, WireType type, int budget);

  bool fail(WireDecodeError::Kind kind, uint64_t operand = 0);
  bool fail_wire_type(WireType actual, WireType expected);
  // Adds the field that held the failing read to the error's context.
  bool fail_in(std::string_view message, std::string_view field) {
    error_.context.emplace_back(message, field);
    return false;
  }

  WireDecodeError& error() { return error_; }

 private:
  bool read_varint_slow(uint64_t& value);
  bool read_key_slow(uint32_t& number, WireType& type);

  const uint8_t* pos_;
  const uint8_t* end_;
  WireDecodeError error_;
};

// Writes into one buffer allocated at its final size; the encoder computes that size
// first, so nothing here grows or checks.
class Writer {
 public:
  explicit Writer(size_t size) : buffer_(size), start_(buffer_.data()), pos_(start_) {}
  // Writes into the caller's memory, which must hold the encoded length; take() is then
  // empty.
  explicit Writer(uint8_t* into) : start_(into), pos_(into) {}

  void put_varint(uint64_t value) {
    while (value >= 0x80) {
      *pos_++ = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    *pos_++ = static_cast<uint8_t>(value);
  }
  void put_key(uint32_t number, WireType type) { put_varint(make_key(number, type)); }
  void put_fixed32(uint32_t value) {
    for (int i = 0; i < 4; ++i) *pos_++ = static_cast<uint8_t>(value >> (8 * i));
  }
  void put_fixed64(uint64_t value) {
    for (int i = 0; i < 8; ++i) *pos_++ = static_cast<uint8_t>(value >> (8 * i));
  }
  void put_raw(const void* data, size_t size) {
    if (size == 0) return;
    std::memcpy(pos_, data, size);
    pos_ += size;
  }

  size_t written() const { return static_cast<size_t>(pos_ - start_); }
  Bytes take() && { return std::move(buffer_); }

 private:
  Bytes buffer_;
  uint8_t* start_;
  uint8_t* pos_;
};

}  // namespace velk::wire
