// The word-at-a-time scans must give exactly the answers of the byte-at-a-time forms they
// replace, wherever in an eight-byte word the interesting byte falls.

#include "core/records/text_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "core/base/utf8.h"

namespace velk::records {
namespace {

// The plain scan the word-at-a-time one stands for.
size_t naive_string_stop(std::string_view text, size_t from, bool& non_ascii) {
  for (size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c >= 0x80) non_ascii = true;
  }
  return text.size();
}

TEST(TextScanTest, Utf8AnswersEqualTheStrictValidatorAtEveryOffset) {
  const std::string pieces[] = {
      "\xC3\xA9",          // é
      "\xE2\x82\xAC",      // €
      "\xF0\x9F\x98\x80",  // emoji
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE2\x82",          // truncated
      "\x80",              // lone continuation
      "\xFF",              // never valid
      std::string(1, '\0'),
  };
  for (const std::string& piece : pieces) {
    // Far enough for the piece to fall at every place of a 32-byte step and of the 8-byte
    // steps after it.
    for (size_t before = 0; before < 72; ++before) {
      for (size_t after : {0, 1, 7, 8, 9, 31, 32, 33}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'z');
        SCOPED_TRACE(::testing::Message() << "piece of " << piece.size() << " at " << before << ", "
                                          << after << " after");
        EXPECT_EQ(is_valid_utf8_text(text), api::is_valid_utf8(text));
        // A run split by an ASCII byte stays invalid when its halves are.
        const std::string split = std::string(before, 'a') + piece + "b" + piece;
        EXPECT_EQ(is_valid_utf8_text(split), api::is_valid_utf8(split));
      }
    }
  }
}

TEST(TextScanTest, Utf8AnswersEqualTheStrictValidatorOnRandomBytes) {
  std::mt19937_64 random(14);
  for (int round = 0; round < 20'000; ++round) {
    std::string text(random() % 100, '\0');
    for (char& c : text) {
      const uint64_t r = random();
      // Mostly ASCII with lead and continuation bytes mixed in, as damaged text looks.
      c = static_cast<char>(r % 4 == 0 ? 0x80 + (r >> 8) % 0x80 : 0x20 + (r >> 8) % 0x60);
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(is_valid_utf8_text(text), api::is_valid_utf8(text));
  }
}

TEST(TextScanTest, StringStopsAreFoundWhereverTheyFallInAWord) {
  const std::string stops[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\n"};
  for (const std::string& stop : stops) {
    for (size_t at = 0; at < 24; ++at) {
      for (bool high : {false, true}) {
        std::string text(32, 'x');
        text[at] = stop[0];
        if (high && at > 0) text[at - 1] = '\xC3';  // a non-ASCII byte just before the stop
        if (high && at + 2 < text.size()) text[at + 2] = '\xA9';  // and one after it
        for (size_t from = 0; from <= at; from += 3) {
          SCOPED_TRACE(::testing::Message() << "stop " << int(stop[0]) << " at " << at << " from "
                                            << from << (high ? " with high bytes" : ""));
          bool fast_mark = false;
          bool naive_mark = false;
          EXPECT_EQ(find_string_stop(text, from, fast_mark),
                    naive_string_stop(text, from, naive_mark));
          EXPECT_EQ(fast_mark, naive_mark) << "only bytes before the stop count";
        }
      }
    }
  }
  // No stop at all: the end, and the mark from anywhere in the text.
  for (size_t length = 0; length < 20; ++length) {
    std::string text(length, 'y');
    if (length > 10) text[10] = '\x80';
    bool mark = false;
    EXPECT_EQ(find_string_stop(text, 0, mark), length);
    EXPECT_EQ(mark, length > 10);
  }
  // Bytes 0x7f and 0xa2 / 0xdc (a quote or backslash with the high bit set) are no stops.
  bool mark = false;
  EXPECT_EQ(find_string_stop("\x7f\xa2\xdc"
                             "abcdefgh\"",
                             0, mark),
            11u);
  EXPECT_TRUE(mark);
}

// The scan reads sixteen bytes a step where the processor allows, then words, then bytes:
// every length up to three blocks, every place of the stop and every place of one
// non-ASCII byte, before or after the stop, in the same block or another.
TEST(TextScanTest, StringStopsAndMarksAgreeAcrossBlocksAndTails) {
  const char stops[] = {'"', '\\', '\x01'};
  for (size_t length = 1; length <= 50; ++length) {
    for (char stop : stops) {
      for (size_t at = 0; at <= length; ++at) {          // at == length: no stop
        for (size_t high = 0; high <= length; ++high) {  // high == length: no such byte
          if (high == at && at < length) continue;
          std::string text(length, 'x');
          if (at < length) text[at] = stop;
          if (high < length) text[high] = '\xE2';
          bool fast_mark = false;
          bool naive_mark = false;
          const size_t fast = find_string_stop(text, 0, fast_mark);
          const size_t naive = naive_string_stop(text, 0, naive_mark);
          if (fast != naive || fast_mark != naive_mark) {
            FAIL() << "length " << length << " stop " << int(stop) << " at " << at
                   << " high byte at " << high << ": stop " << fast << " mark " << fast_mark
                   << ", expected stop " << naive << " mark " << naive_mark;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velk::records
