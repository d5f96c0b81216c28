/*
 * Converts messages to and from bytes: a 20-byte little-endian header, then the payload.
 * encode_frame appends one whole frame, while FrameReader::feed takes a stream in pieces of any
 * size and switches between filling the header and filling the payload. A header that fails a
 * check breaks the reader for good. After each completed frame the caller feeds the bytes that
 * were not consumed again.
 */
#include "platform/ipc/frame.h"

#include <algorithm>
#include <cstring>

namespace velk::platform::ipc {
namespace {

void put_le(std::string* out, uint64_t value, int bytes) {
  // Lowest byte first: 4101 is 0x1005, so with 4 bytes it becomes 05 10 00 00.
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t get_le(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  // The cast comes before the shift because a uint8_t would promote to int, too narrow for shifts
  // of up to 56.
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

bool encode_frame(const Frame& frame, std::string* out) {
  size_t length = 0;
  switch (frame.value.type) {
    case ValueType::kNone:
      break;
    case ValueType::kData:
      length = frame.value.data.size();
      break;
    case ValueType::kInt64:
      length = 8;
      break;
  }
  // Checked before the first append, so a refused frame leaves `out` as it was.
  if (length > kMaxPayloadBytes || (frame.flags & ~kKnownFlags) != 0) return false;
  out->reserve(out->size() + kFrameHeaderBytes + length);
  put_le(out, length, 4);
  put_le(out, frame.selector, 4);
  put_le(out, frame.call_id, 8);
  put_le(out, frame.flags, 2);
  out->push_back(static_cast<char>(frame.value.type));
  out->push_back('\0');
  if (frame.value.type == ValueType::kData) {
    out->append(frame.value.data);
  } else if (frame.value.type == ValueType::kInt64) {
    put_le(out, static_cast<uint64_t>(frame.value.integer), 8);
  }
  return true;
}

FrameReader::Status FrameReader::feed(std::string_view input, size_t* consumed, Frame* frame) {
  *consumed = 0;
  if (broken_) return Status::kInvalid;
  if (!in_payload_) {
    // Takes only what the header still lacks: with 10 bytes already held, a 12-byte input gives 10
    // here and 2 to the payload.
    size_t take = std::min(input.size(), kFrameHeaderBytes - header_fill_);
    std::memcpy(header_ + header_fill_, input.data(), take);
    header_fill_ += take;
    *consumed += take;
    input.remove_prefix(take);
    if (header_fill_ < kFrameHeaderBytes) return Status::kNeedMore;

    payload_length_ = static_cast<uint32_t>(get_le(header_, 4));
    pending_ = Frame{};
    pending_.selector = static_cast<uint32_t>(get_le(header_ + 4, 4));
    pending_.call_id = get_le(header_ + 8, 8);
    pending_.flags = static_cast<uint16_t>(get_le(header_ + 16, 2));
    const uint8_t type = header_[18];
    const uint8_t reserved = header_[19];
    // From here in_payload_ marks the position, and the next frame's header must start filling at
    // 0.
    header_fill_ = 0;
    if (payload_length_ > kMaxPayloadBytes) {
      error_ = "frame length " + std::to_string(payload_length_) + " is over the limit";
    } else if ((pending_.flags & ~kKnownFlags) != 0 || reserved != 0) {
      error_ = "frame header has unknown bits";
    } else if (type == static_cast<uint8_t>(ValueType::kNone) && payload_length_ != 0) {
      error_ = "frame without payload type carries bytes";
    } else if (type == static_cast<uint8_t>(ValueType::kInt64) && payload_length_ != 8) {
      error_ = "integer frame is not 8 bytes";
    } else if (type > static_cast<uint8_t>(ValueType::kInt64)) {
      error_ = "unknown payload type";
    }
    if (!error_.empty()) {
      broken_ = true;
      return Status::kInvalid;
    }
    pending_.value.type = static_cast<ValueType>(type);
    payload_.clear();
    in_payload_ = true;
  }
  // The payload grows with what arrives, never with what the header promises.
  size_t take = std::min<size_t>(input.size(), payload_length_ - payload_.size());
  payload_.append(input.data(), take);
  *consumed += take;
  // An empty payload passes at once, so its frame completes in the same call as its header.
  if (payload_.size() < payload_length_) return Status::kNeedMore;

  in_payload_ = false;
  if (pending_.value.type == ValueType::kData) {
    pending_.value.data = std::move(payload_);
    payload_ = std::string();
  } else if (pending_.value.type == ValueType::kInt64) {
    pending_.value.integer =
        static_cast<int64_t>(get_le(reinterpret_cast<const uint8_t*>(payload_.data()), 8));
  }
  *frame = std::move(pending_);
  pending_ = Frame{};
  return Status::kFrame;
}

}  // namespace velk::platform::ipc
