/*
 * Checks the block list from path rules to lookup, and the counter that tallies refusals per path.
 * Path cases run through both the single-path check and the list validation, so the two cannot
 * drift apart. The remaining list tests pin down what is counted against the limit, what an
 * emptied list looks like, and which of two matching paths wins.
 */
#include "network-filter/block_list.h"

#include <gtest/gtest.h>

#include "network-filter/drop_counter.h"

namespace velk::network_filter {
namespace {

struct PathCase {
  const char* path;
  bool kept;
};

TEST(BlockListTest, PathRules) {
  const PathCase cases[] = {
      {"relative/tool", false},
      {"", false},
      {"tool", false},
      {"/opt/app/../bin/tool", false},
      {"/Users/a/AppTranslocation/X/Tool.app/Contents/MacOS/Tool", false},
      {"/usr/bin/curl", false},
      {"/usr/lib/x/helper", false},
      {"/bin/sh", false},
      {"/sbin/ip", false},
      {"/System/Library/x", false},
      {"/Library/Apple/usr/bin/x", false},
      {"/usr/local/bin/tool", true},
      {"/usr/local/", true},
      {"/Applications/Tool.app/Contents/MacOS/Tool", true},
      {"/opt/app/bin/tool", true},
      {"/home/me/bin/tool", true},
      {"/opt/app/..x/tool", true},   // only a whole "/../" step is refused
      {"/usr", true},                // not under "/usr/"
      {"/system/lower/case", true},  // comparisons are case-sensitive
      {"/opt/apptranslocation/x", true},
      {"/usr/localx/tool", false},  // "/usr/local/" exactly, nothing longer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBlockablePath(c.path), c.kept) << c.path;
    // A list of one refused path still gives a set, just an empty one; nothing at all is returned
    // only for a list that is too long.
    auto validated = ValidatedBlockList({c.path});
    ASSERT_TRUE(validated.has_value());
    EXPECT_EQ(validated->contains(c.path), c.kept) << c.path;
  }
}

TEST(BlockListTest, LimitIsOnTheReceivedCount) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1024; ++i) paths.push_back("/opt/p" + std::to_string(i));
  auto accepted = ValidatedBlockList(paths);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->size(), 1024u);

  // The 1025th entry is valid and distinct, so the count alone makes the whole list refused; it is
  // not cut to the first 1024.
  paths.push_back("/opt/p1024");
  EXPECT_FALSE(ValidatedBlockList(paths).has_value());

  // Invalid and duplicate entries still count toward the limit of the received list.
  std::vector<std::string> padded(1025, "relative");
  EXPECT_FALSE(ValidatedBlockList(padded).has_value());
  // Exactly at the limit as received, so the list is accepted, and the set then folds the 1024
  // equal entries into one.
  std::vector<std::string> duplicates(1024, "/opt/same");
  auto collapsed = ValidatedBlockList(duplicates);
  ASSERT_TRUE(collapsed.has_value());
  EXPECT_EQ(collapsed->size(), 1u);
}

TEST(BlockListTest, EveryPathLeftOutIsAnEmptyList) {
  auto validated = ValidatedBlockList({"/usr/bin/a", "x", "/bin/b"});
  ASSERT_TRUE(validated.has_value());
  EXPECT_TRUE(validated->empty());
}

TEST(BlockListTest, MatchPrefersTheProcessPath) {
  const BlockSet blocked = {"/opt/a", "/opt/b"};
  struct Case {
    std::optional<std::string> process;
    std::optional<std::string> app;
    std::optional<std::string> expected;
  };
  // The first case has both paths blocked, which is what shows the order; the last differs from a
  // blocked path only in case and must not match.
  const Case cases[] = {
      {"/opt/a", "/opt/b", "/opt/a"},         {"/opt/x", "/opt/b", "/opt/b"},
      {std::nullopt, "/opt/b", "/opt/b"},     {"/opt/a", std::nullopt, "/opt/a"},
      {"/opt/x", "/opt/y", std::nullopt},     {std::nullopt, std::nullopt, std::nullopt},
      {"/opt/A", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchBlocked(c.process, c.app, blocked), c.expected);
}

TEST(DropCounterTest, CountsSaturateAndPrune) {
  DropCounter counter;
  counter.Record("/opt/a", 10);
  counter.Record("/opt/a", 20);
  // The third argument is how many refusals to add at once; the two calls above leave it out and
  // count one each.
  counter.Record("/opt/b", 30, 5);
  EXPECT_EQ(counter.entries().at("/opt/a").count, 2u);
  EXPECT_EQ(counter.entries().at("/opt/a").last_unix_ms, 20);
  EXPECT_EQ(counter.entries().at("/opt/b").count, 5u);
  // Plain addition of 5 and UINT64_MAX would wrap to 4; the count must stay at the maximum
  // instead.
  counter.Record("/opt/b", 40, UINT64_MAX);
  EXPECT_EQ(counter.entries().at("/opt/b").count, UINT64_MAX);
  // The argument names the paths to keep, not those to remove.
  counter.Prune({"/opt/b"});
  EXPECT_FALSE(counter.entries().contains("/opt/a"));
  EXPECT_TRUE(counter.entries().contains("/opt/b"));
}

}  // namespace
}  // namespace velk::network_filter
