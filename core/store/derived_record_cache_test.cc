#include "core/store/derived_record_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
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

// The cache against a plain model of its contract (the rows of the last round and of this
// one, each with the text and bytes it was kept with) over rounds whose lists keep, drop,
// add, reorder and rewrite rows, as the stored lists between two snapshots do.
TEST(DerivedRecordCache, AgreesWithAPlainModelOverChangingLists) {
  struct Model {
    std::map<int64_t, std::pair<std::string, Bytes>> previous, current;
    std::optional<Bytes> find(int64_t row, const std::string& text) {
      if (auto it = current.find(row); it != current.end()) {
        return it->second.first == text ? std::optional<Bytes>(it->second.second) : std::nullopt;
      }
      auto it = previous.find(row);
      if (it == previous.end() || it->second.first != text) return std::nullopt;
      current.insert(previous.extract(it));
      return current.at(row).second;
    }
    void keep(int64_t row, const std::string& text, const Bytes& bytes) {
      current.try_emplace(row, text, bytes);
    }
    void end_round() { previous = std::exchange(current, {}); }
  };

  std::mt19937_64 random(7);
  DerivedRecordCache cache;
  Model model;
  std::vector<int64_t> list;
  for (int64_t row = 0; row < 40; ++row) list.push_back(row);
  std::map<int64_t, int> version;  // the row's current text is "v<version>"
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Change the list a little: drop a row, add one, swap two, rewrite one, repeat one.
    if (random() % 2 == 0 && !list.empty()) list.erase(list.begin() + random() % list.size());
    if (random() % 2 == 0) list.insert(list.begin() + random() % (list.size() + 1), random() % 60);
    if (random() % 3 == 0 && list.size() > 1) {
      std::swap(list[random() % list.size()], list[random() % list.size()]);
    }
    if (random() % 2 == 0 && !list.empty()) ++version[list[random() % list.size()]];
    std::vector<int64_t> read = list;
    if (random() % 4 == 0 && !read.empty()) {
      read.insert(read.begin() + random() % read.size(), read[random() % read.size()]);
    }
    std::vector<std::pair<const Bytes*, Bytes>> handed_out;
    for (int64_t row : read) {
      // Now and then the same row is read with a text it had before.
      const int v = random() % 10 == 0 ? std::max(0, version[row] - 1) : version[row];
      const std::string text = "v" + std::to_string(v);
      const std::optional<Bytes> expected = model.find(row, text);
      const Bytes* found = cache.find(row, text);
      ASSERT_EQ(found != nullptr, expected.has_value()) << "row " << row << " " << text;
      if (found != nullptr) {
        ASSERT_EQ(*found, *expected);
        handed_out.emplace_back(found, *found);
        continue;
      }
      const Bytes made = bytes_of(std::to_string(row) + "@" + text + "#" + std::to_string(round));
      const Bytes& kept = cache.keep(row, text, made);
      EXPECT_EQ(kept, made);
      handed_out.emplace_back(&kept, made);
      model.keep(row, text, made);
    }
    // Everything handed out in the round is still what it was when the round ends.
    for (const auto& [bytes, copy] : handed_out) ASSERT_EQ(*bytes, copy);
    cache.end_round();
    model.end_round();
    ASSERT_EQ(cache.size(), model.previous.size());
  }
}

}  // namespace
}  // namespace velk::store
