#pragma once

// The wire form of one message between our programs over a Unix stream socket:
//
//   offset 0  u32  payload length (little-endian)
//          4  u32  selector (a digest of the method's name and types)
//          8  u64  call id (0 for one-way messages)
//         16  u16  flags
//         18  u8   payload type (none, data, signed 64-bit integer)
//         19  u8   reserved, zero
//         20       payload
//
// A reader never trusts the length: a header is refused as soon as it is read when its
// length exceeds the bound or contradicts its payload type, and nothing after it is read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform::ipc {

inline constexpr size_t kFrameHeaderBytes = 20;
// Replies carry up to 8 MiB of inventory; the margin lets a receiver see, and refuse
// itself, an answer that is a little over its own limit.
inline constexpr size_t kMaxPayloadBytes = (size_t{8} << 20) + (size_t{64} << 10);

inline constexpr uint16_t kFlagExpectsReply = 0x1;
inline constexpr uint16_t kFlagReply = 0x2;
inline constexpr uint16_t kFlagError = 0x4;
inline constexpr uint16_t kKnownFlags = kFlagExpectsReply | kFlagReply | kFlagError;

enum class ValueType : uint8_t { kNone = 0, kData = 1, kInt64 = 2 };

// One argument or reply value. Booleans travel as the integers 0 and 1.
struct Value {
  ValueType type = ValueType::kNone;
  std::string data;
  int64_t integer = 0;

  static Value none() { return {}; }
  static Value bytes(std::string payload) { return {ValueType::kData, std::move(payload), 0}; }
  static Value int64(int64_t value) { return {ValueType::kInt64, {}, value}; }
  static Value boolean(bool value) { return int64(value ? 1 : 0); }

  bool operator==(const Value&) const = default;
};

struct Frame {
  uint32_t selector = 0;
  uint64_t call_id = 0;
  uint16_t flags = 0;
  Value value;

  bool operator==(const Frame&) const = default;
};

// Appends the frame's bytes to `out`; false (and nothing appended) when the payload is
// over kMaxPayloadBytes.
bool encode_frame(const Frame& frame, std::string* out);

// Incremental reader: feed bytes as they arrive, take frames as they complete.
class FrameReader {
 public:
  enum class Status { kNeedMore, kFrame, kInvalid };

  // Consumes at most the bytes of one frame from `input`, reporting how many it used.
  // kFrame: `*frame` holds a complete frame. kInvalid: the stream is broken for good;
  // bytes after the bad header are never consumed.
  Status feed(std::string_view input, size_t* consumed, Frame* frame);

  const std::string& error() const { return error_; }
  // True between frames: a stream that ends here ended cleanly.
  bool at_boundary() const { return header_fill_ == 0 && !in_payload_; }

 private:
  uint8_t header_[kFrameHeaderBytes] = {};
  size_t header_fill_ = 0;
  bool in_payload_ = false;
  bool broken_ = false;
  uint32_t payload_length_ = 0;
  Frame pending_;
  std::string payload_;
  std::string error_;
};

}  // namespace velk::platform::ipc
