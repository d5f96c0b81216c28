// The frame reader on arbitrary bytes, split at arbitrary points: it must never read past a
// refused header, never take more bytes than it was given, and give back frames that encode
// to exactly the bytes they came from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ipc/frame.h"

using velk::platform::ipc::encode_frame;
using velk::platform::ipc::Frame;
using velk::platform::ipc::FrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so the same stream is also read in pieces.
  const size_t chunk = 1 + data[0] % 64;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameReader reader;
  std::string reencoded;
  size_t used = 0;
  bool broken = false;
  while (used < stream.size() && !broken) {
    std::string_view piece = stream.substr(used, chunk);
    while (!piece.empty()) {
      size_t consumed = 0;
      Frame frame;
      FrameReader::Status status = reader.feed(piece, &consumed, &frame);
      if (consumed > piece.size()) abort();
      piece.remove_prefix(consumed);
      used += consumed;
      if (status == FrameReader::Status::kInvalid) {
        broken = true;
        break;
      }
      if (status == FrameReader::Status::kFrame && !encode_frame(frame, &reencoded)) abort();
    }
  }
  if (!broken && reader.at_boundary() && reencoded != stream.substr(0, used)) abort();
  if (!broken && !reader.at_boundary() && reencoded.size() >= used) abort();
  return 0;
}
