/*
 * Feeds the /proc parsers literal text and compares whole results, with nullopt standing for
 * refused input. The stat cases share one line builder, so a case spells out just the fields it is
 * about. Numeric limits are tested in pairs, the largest value that fits and the one after it, to
 * show that overflow is refused and not wrapped.
 */
#include "platform/process/proc_files.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

// The fields after the start time in a real stat line, so fixtures stay readable.
constexpr const char* kTail = " 12345678 456 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0";

// `head` must hold the first six fields, pid to session. The fifteen literals after it are fields
// 7 to 21, which puts `start` at field 22, where the parser looks for it; adding or dropping one
// would shift it.
std::string stat_line(const std::string& head, const std::string& start = "98765") {
  return head + " 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " + start + kTail + "\n";
}

TEST(ParseProcStatTest, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ProcStat> stat;
  };
  // The name case holds ")" and " (" inside the name, so it passes only if the name runs from the
  // first " (" to the last ")".
  const Case cases[] = {
      {"plain", stat_line("812 (sleep) S 1 812 700"),
       ProcStat{812, "sleep", 'S', 1, 812, 700, 98765}},
      {"name with blanks and parentheses", stat_line("9 (a) b (c)) R 2 3 4"),
       ProcStat{9, "a) b (c)", 'R', 2, 3, 4, 98765}},
      {"kernel thread", stat_line("2 (kthreadd) S 0 0 0"),
       ProcStat{2, "kthreadd", 'S', 0, 0, 0, 98765}},
      {"empty name", stat_line("5 () Z 1 1 1"), ProcStat{5, "", 'Z', 1, 1, 1, 98765}},
      {"start time at the 64-bit limit", stat_line("6 (x) S 1 1 1", "18446744073709551615"),
       ProcStat{6, "x", 'S', 1, 1, 1, 18446744073709551615ull}},
      {"start time over the limit", stat_line("6 (x) S 1 1 1", "18446744073709551616"),
       std::nullopt},
      {"truncated after the name", "7 (x) S 1 1", std::nullopt},
      {"no parentheses", "7 x S 1 1 1", std::nullopt},
      {"pid not a number", stat_line("x7 (x) S 1 1 1"), std::nullopt},
      {"state longer than one character", stat_line("7 (x) SS 1 1 1"), std::nullopt},
      {"start time not a number", stat_line("7 (x) S 1 1 1", "12ab"), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_proc_stat(c.text), c.stat) << c.name;
  }
}

TEST(ParseProcStatusIdsTest, Table) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<ProcStatusIds> ids;
  };
  // The ids in the first case differ from one another, so a swapped pair would show, and 1003 and
  // 103 must not turn up in the result. 4294967296 is one more than a uint32_t holds. The "Uidx"
  // case has enough values on both lines, so the key alone makes it fail.
  const Case cases[] = {
      {"real file",
       "Name:\tsleep\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t1001\t1002\t1003\n"
       "Gid:\t100\t101\t102\t103\nGroups:\t4 24\n",
       ProcStatusIds{1000, 1001, 1002, 100, 101, 102}},
      {"no gid line", "Uid:\t0\t0\t0\t0\n", std::nullopt},
      {"short uid line", "Uid:\t0\t0\nGid:\t0\t0\t0\t0\n", std::nullopt},
      {"uid over 32 bits", "Uid:\t4294967296\t0\t0\t0\nGid:\t0\t0\t0\t0\n", std::nullopt},
      {"prefix alone does not match", "Uidx:\t1\t1\t1\nGid:\t0\t0\t0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_proc_status_ids(c.text), c.ids) << c.name;
  }
}

TEST(ParseBootTimeTest, Table) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1765929600\nprocesses 9\n"), 1765929600);
  EXPECT_EQ(parse_boot_time("cpu 1\n"), std::nullopt);
  // A btime line without a number gives nothing, not zero.
  EXPECT_EQ(parse_boot_time("btime x\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time(""), std::nullopt);
}

TEST(ParseSocketLinkTest, Table) {
  struct Case {
    const char* link;
    std::optional<uint64_t> inode;
  };
  // "socket:[-1]" is refused because the inode is parsed as unsigned, which admits no sign.
  const Case cases[] = {
      {"socket:[12345]", 12345},
      {"socket:[18446744073709551615]", UINT64_MAX},
      {"socket:[18446744073709551616]", std::nullopt},
      {"socket:[]", std::nullopt},
      {"socket:[12", std::nullopt},
      {"socket:[1x]", std::nullopt},
      {"socket:[-1]", std::nullopt},
      {"pipe:[12]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_socket_link(c.link), c.inode) << c.link;
}

}  // namespace
}  // namespace velk::platform
