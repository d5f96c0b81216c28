/*
 * Checks the frame encoder and reader against each other and against headers written by hand.
 * Frames are encoded into one stream, which is fed back in pieces of several sizes and must give
 * equal frames. Other tests cover the payload limit, headers that contradict themselves or carry
 * unknown bits, and a stream that stops inside a frame.
 */
#include "platform/ipc/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::platform::ipc {
namespace {

std::vector<Frame> read_all(const std::string& bytes, size_t chunk, FrameReader* reader,
                            FrameReader::Status* last) {
  std::vector<Frame> frames;
  *last = FrameReader::Status::kNeedMore;
  for (size_t offset = 0; offset < bytes.size();) {
    std::string_view piece = std::string_view(bytes).substr(offset, chunk);
    // One piece can hold several frames, and feed() stops after each, so the rest is fed again.
    // The loop ends because a reader that is not broken takes at least one byte of a non-empty
    // piece.
    while (!piece.empty()) {
      size_t consumed = 0;
      Frame frame;
      *last = reader->feed(piece, &consumed, &frame);
      if (*last == FrameReader::Status::kInvalid) return frames;
      if (*last == FrameReader::Status::kFrame) frames.push_back(std::move(frame));
      piece.remove_prefix(consumed);
      offset += consumed;
    }
  }
  return frames;
}

TEST(FrameTest, FramesSurviveAnySplitOfTheStream) {
  // The values sit at the edges: an empty data payload must stay distinct from no payload, "a\0b"
  // needs its explicit length of 3 to keep the zero byte, and negative integers must survive the
  // trip through unsigned bytes.
  const std::vector<Frame> frames = {
      {1, 0, 0, Value::none()},
      {0xFFFFFFFFu, 7, kFlagExpectsReply, Value::bytes("")},
      {42, UINT64_MAX, kFlagReply, Value::bytes(std::string("a\0b", 3))},
      {5, 9, kFlagReply | kFlagError, Value::int64(-4097)},
      {6, 10, 0, Value::int64(INT64_MIN)},
      {7, 11, kFlagExpectsReply, Value::bytes(std::string(100000, '\xAB'))},
  };
  std::string stream;
  for (const auto& frame : frames) ASSERT_TRUE(encode_frame(frame, &stream));
  // A piece of 20 ends exactly with the first header, 21 runs one byte past it, and the full size
  // delivers all six frames in one piece.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{20}, size_t{21}, size_t{4096}, stream.size()}) {
    FrameReader reader;
    FrameReader::Status last;
    EXPECT_EQ(read_all(stream, chunk, &reader, &last), frames) << chunk;
    EXPECT_TRUE(reader.at_boundary()) << chunk;
  }
}

TEST(FrameTest, LargestPayloadIsAcceptedAndOneMoreIsNotEncoded) {
  std::string out;
  // 8 MiB plus 64 KiB is 8454144 payload bytes, so this frame takes 8454164 with its header.
  EXPECT_TRUE(encode_frame({1, 1, 0, Value::bytes(std::string(kMaxPayloadBytes, 'x'))}, &out));
  EXPECT_EQ(out.size(), kFrameHeaderBytes + kMaxPayloadBytes);
  std::string refused;
  EXPECT_FALSE(
      encode_frame({1, 1, 0, Value::bytes(std::string(kMaxPayloadBytes + 1, 'x'))}, &refused));
  EXPECT_TRUE(refused.empty());
  EXPECT_FALSE(encode_frame({1, 1, 0x80, Value::none()}, &refused));
  // The bound leaves room for an answer just over 8 MiB, which the receiver refuses itself.
  EXPECT_GE(kMaxPayloadBytes, (size_t{8} << 20) + 1);
}

// Built by hand because encode_frame derives the length from the value and so cannot produce these
// mismatches.
std::string header(uint32_t length, uint16_t flags, uint8_t type, uint8_t reserved) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(length >> (8 * i)));
  bytes.append(4, '\x01');  // selector
  bytes.append(8, '\x02');  // call id
  bytes.push_back(static_cast<char>(flags & 0xFF));
  bytes.push_back(static_cast<char>(flags >> 8));
  bytes.push_back(static_cast<char>(type));
  bytes.push_back(static_cast<char>(reserved));
  return bytes;
}

TEST(FrameTest, LyingHeadersAreRefusedWithoutReadingPastThem) {
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"length over the bound", header(static_cast<uint32_t>(kMaxPayloadBytes + 1), 0, 1, 0)},
      {"length 4 GiB - 1", header(0xFFFFFFFFu, 0, 1, 0)},
      {"unknown flag", header(0, 0x8, 0, 0)},
      {"reserved byte set", header(0, 0, 0, 1)},
      {"no payload type but bytes", header(3, 0, 0, 0)},
      {"integer of 7 bytes", header(7, 0, 2, 0)},
      {"integer of 9 bytes", header(9, 0, 2, 0)},
      {"unknown payload type", header(0, 0, 3, 0)},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    // The 64 extra bytes would show up in `consumed` if the reader went past the bad header.
    std::string stream = c.header + std::string(64, 'z');
    size_t consumed = 0;
    Frame frame;
    EXPECT_EQ(reader.feed(stream, &consumed, &frame), FrameReader::Status::kInvalid) << c.name;
    EXPECT_EQ(consumed, kFrameHeaderBytes) << c.name;
    EXPECT_FALSE(reader.error().empty()) << c.name;
    // Once broken, the stream stays broken and nothing more is taken from it.
    EXPECT_EQ(reader.feed("more", &consumed, &frame), FrameReader::Status::kInvalid) << c.name;
    EXPECT_EQ(consumed, 0u) << c.name;
  }
}

TEST(FrameTest, ShortStreamWaitsAndIsNotAtABoundary) {
  FrameReader reader;
  std::string stream;
  ASSERT_TRUE(encode_frame({1, 2, 0, Value::bytes("hello")}, &stream));
  size_t consumed = 0;
  Frame frame;
  // The stream is 25 bytes. These first 10 leave the header half full; the next 12 finish it and
  // bring 2 of the 5 payload bytes.
  EXPECT_EQ(reader.feed(std::string_view(stream).substr(0, 10), &consumed, &frame),
            FrameReader::Status::kNeedMore);
  EXPECT_FALSE(reader.at_boundary());
  EXPECT_EQ(reader.feed(std::string_view(stream).substr(10, 12), &consumed, &frame),
            FrameReader::Status::kNeedMore);
  EXPECT_EQ(consumed, 12u);
  EXPECT_FALSE(reader.at_boundary());
}

}  // namespace
}  // namespace velk::platform::ipc
