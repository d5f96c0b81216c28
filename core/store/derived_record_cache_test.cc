#include "core/store/derived_record_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::store {
namespace {

using Bytes = DerivedRecordCache::Bytes;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What a round finds depends on the text as well as the row: a row whose text changed by one
// byte, or grew, is a miss; rows a round did not touch are gone after it.
TEST(DerivedRecordCache, HitsOnlyOnTheSameRowWithTheSameText) {
  DerivedRecordCache cache;
  EXPECT_EQ(cache.find(1, "{\"a\":1}"), nullptr);
  cache.keep(1, "{\"a\":1}", bytes_of("one"));
  cache.keep(2, "{\"a\":2}", bytes_of("two"));
  cache.end_round();

  struct Case {
    const char* name;
    int64_t row;
    std::string text;
    const char* expected;  // null: a miss
  };
  const Case cases[] = {
      {"same row, same text", 1, "{\"a\":1}", "one"},
      {"same text, other row", 3, "{\"a\":1}", nullptr},
      {"same row, one byte changed", 2, "{\"a\":3}", nullptr},
      {"same row, text longer", 2, "{\"a\":2} ", nullptr},
      {"same row, text empty", 2, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes* found = cache.find(c.row, c.text);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, bytes_of(c.expected));
    }
  }
  cache.end_round();
  // Only row 1 was found in the last round; row 2 was missed and not kept again.
  EXPECT_NE(cache.find(1, "{\"a\":1}"), nullptr);
  EXPECT_EQ(cache.find(2, "{\"a\":2}"), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(DerivedRecordCache, BytesHandedOutStayValidThroughTheRound) {
  DerivedRecordCache cache;
  cache.keep(7, "x", bytes_of("first"));
  cache.end_round();
  const Bytes* hit = cache.find(7, "x");
  ASSERT_NE(hit, nullptr);
  // The same row again in the same round with another text: the earlier bytes stay.
  EXPECT_EQ(cache.find(7, "y"), nullptr);
  const Bytes& second = cache.keep(7, "y", bytes_of("second"));
  for (int64_t row = 100; row < 1'100; ++row) cache.keep(row, "z", bytes_of("filler"));
  EXPECT_EQ(*hit, bytes_of("first"));
  EXPECT_EQ(second, bytes_of("second"));
  // Within the round the row keeps its first text.
  EXPECT_EQ(cache.find(7, "x"), hit);
  cache.end_round();
  EXPECT_EQ(*cache.find(7, "x"), bytes_of("first"));
}

}  // namespace
}  // namespace velk::store
