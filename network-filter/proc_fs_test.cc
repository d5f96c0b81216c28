#include "network-filter/proc_fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velk::network_filter {
namespace {

TEST(ProcFsParsingTest, StartTimeSurvivesOddNames) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> start;
  };
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21\n";
  const Case cases[] = {
      {"123 (bash)" + tail, 987654},
      {"123 (a) b (c) d)" + tail, 987654},
      {"123 (x y z)" + tail, 987654},
      {"123 (short) S 1 2", std::nullopt},
      {"no parenthesis", std::nullopt},
      {"123 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12ab 20", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStatStartTime(c.text), c.start) << c.text;
}

TEST(ProcFsParsingTest, SocketLinks) {
  EXPECT_EQ(ParseSocketLink("socket:[12345]"), 12345u);
  EXPECT_FALSE(ParseSocketLink("socket:[]").has_value());
  EXPECT_FALSE(ParseSocketLink("pipe:[12]").has_value());
  EXPECT_FALSE(ParseSocketLink("socket:[12").has_value());
  EXPECT_FALSE(ParseSocketLink("socket:[1x]").has_value());
}

TEST(ProcFsTest, OwnProcess) {
  ProcFs proc;
  auto token = proc.TokenFor(getpid());
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(token->uid, getuid());
  EXPECT_GT(token->start_time, 0u);
  auto exe = proc.ExeIdentity(getpid());
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(token->exe_device, exe->dev);
  EXPECT_EQ(token->exe_inode, exe->ino);
  auto path = proc.ExePath(getpid());
  ASSERT_TRUE(path.has_value());
  EXPECT_NE(path->find("velk_network_filter_test"), std::string::npos);
  EXPECT_EQ(proc.Name(getpid()), path->substr(path->rfind('/') + 1).substr(0, 15));
  EXPECT_FALSE(proc.TokenFor(0).has_value());
  EXPECT_FALSE(proc.TokenFor(-1).has_value());
}

}  // namespace
}  // namespace velk::network_filter
