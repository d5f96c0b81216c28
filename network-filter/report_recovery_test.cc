#include "network-filter/report_recovery.h"

#include <gtest/gtest.h>

#include <set>

namespace velk::network_filter {
namespace {

SocketRecord Socket(std::uint64_t cookie) {
  SocketRecord socket;
  socket.cookie_words[0] = static_cast<std::uint32_t>(cookie);
  socket.cookie_words[1] = static_cast<std::uint32_t>(cookie >> 32);
  return socket;
}

std::vector<SocketRecord> Table(std::initializer_list<std::uint64_t> cookies) {
  std::vector<SocketRecord> table;
  for (std::uint64_t cookie : cookies) table.push_back(Socket(cookie));
  return table;
}

// Sockets below 10 are flows already or reported in the poll; 10 and up are not.
bool Known(std::uint64_t cookie) { return cookie < 10; }

std::set<std::uint64_t> AsSet(const std::vector<std::uint64_t>& cookies) {
  return {cookies.begin(), cookies.end()};
}

// A filter that has read the tables once (the connections older than it) and counted
// `baseline` lost reports in a pinned map before.
ReportRecovery Started(std::uint64_t baseline = 0) {
  ReportRecovery recovery;
  recovery.SetBaseline(baseline);
  recovery.Read(Table({1, 2, 1000}), Known);  // 1000: a connection older than the filter
  return recovery;
}

TEST(ReportRecoveryTest, AGapIsRecoveredFromTheTablesAndWhatTheyLackIsCounted) {
  const struct {
    const char* name;
    std::uint64_t lost;
    std::vector<SocketRecord> table;
    std::uint64_t recovered;
    std::uint64_t unrecoverable;
  } cases[] = {
      {"every lost connection still open", 5, Table({1, 2, 3, 10, 11, 12, 13, 14}), 5, 0},
      {"two of seven ended before the read", 7, Table({1, 2, 3, 10, 11, 12, 13, 14}), 5, 2},
      {"all ended before the read", 4, Table({1, 3}), 0, 4},
      {"more unreported sockets than lost reports", 2, Table({10, 11, 12, 13, 14}), 2, 0},
  };
  for (const auto& c : cases) {
    ReportRecovery recovery = Started(100);
    EXPECT_EQ(recovery.NoteKernelLost(100 + c.lost), c.lost) << c.name;
    EXPECT_EQ(recovery.missing(), c.lost) << c.name;
    const auto outcome = recovery.Read(c.table, Known);
    EXPECT_EQ(outcome.recovered, c.recovered) << c.name;
    EXPECT_EQ(outcome.unrecoverable, c.unrecoverable) << c.name;
    // The gap is closed: nothing is missing, and the next read counts nothing more.
    EXPECT_EQ(recovery.missing(), 0u) << c.name;
    const auto again = recovery.Read(c.table, Known);
    EXPECT_TRUE(again.found.empty()) << c.name;
    EXPECT_EQ(again.recovered + again.unrecoverable, 0u) << c.name;
  }
}

TEST(ReportRecoveryTest, ConnectionsOlderThanTheFilterAndAPinnedCountAreNoGap) {
  ReportRecovery recovery;
  recovery.SetBaseline(2114);  // a previous filter's losses, in a pinned map
  EXPECT_EQ(recovery.NoteKernelLost(2114), 0u);
  // The first read finds every connection older than the filter unreported.
  const auto first = recovery.Read(Table({10, 11, 12}), Known);
  EXPECT_TRUE(first.found.empty());
  // They are flows from then on, no match for a loss counted at the next read.
  recovery.NoteKernelLost(2115);
  const auto tracked = [](std::uint64_t) { return true; };
  EXPECT_EQ(recovery.Read(Table({10, 11, 12}), tracked).unrecoverable, 1u);
  // Maps made afresh count from zero again: nothing is missing for it.
  EXPECT_EQ(recovery.NoteKernelLost(0), 0u);
  EXPECT_EQ(recovery.NoteKernelLost(3), 3u);
  // Reports the filter itself had to let go are missing as well.
  recovery.NoteMissing(2);
  EXPECT_EQ(recovery.missing(), 5u);
}

// The count is read before the tables, but a loss may land between the two: its socket is
// then found unreported in one read and the loss counted only before the next.
TEST(ReportRecoveryTest, ASocketFoundOneReadBeforeItsLossWasCountedMakesUpForIt) {
  ReportRecovery recovery = Started();
  const auto first = recovery.Read(Table({1, 10, 11}), Known);
  EXPECT_EQ(AsSet(first.found), (std::set<std::uint64_t>{10, 11}));
  EXPECT_EQ(first.recovered + first.unrecoverable, 0u);
  recovery.NoteKernelLost(3);  // 10 and 11, and a connection that ended before any read
  const auto second = recovery.Read(Table({1, 10, 11}), Known);
  EXPECT_TRUE(second.found.empty()) << "found once";
  EXPECT_EQ(second.recovered, 2u);
  EXPECT_EQ(second.unrecoverable, 1u);
  // Two reads later a socket found unreported makes up for nothing any more.
  recovery.Read(Table({1}), Known);
  recovery.Read(Table({1}), Known);
  recovery.NoteKernelLost(4);
  EXPECT_EQ(recovery.Read(Table({1}), Known).unrecoverable, 1u);
}

// A socket found unreported may only have had its report still in the queue: when that
// report comes, a lost connection that was matched with it was not recovered after all, unless
// more sockets were found than reports were lost.
TEST(ReportRecoveryTest, AReportThatComesLateForAMatchedSocketCountsAsUnrecoverable) {
  ReportRecovery recovery = Started();
  recovery.NoteKernelLost(5);  // sockets 10 to 14 make up for all five
  ASSERT_EQ(recovery.Read(Table({10, 11, 12, 13, 14}), Known).recovered, 5u);
  EXPECT_EQ(recovery.Reported(12), 1u);
  EXPECT_EQ(recovery.Reported(12), 0u) << "counted once";
  EXPECT_EQ(recovery.Reported(99), 0u) << "never found unreported";
  recovery.Read(Table({}), Known);
  EXPECT_EQ(recovery.Reported(13), 1u) << "a read later";
  recovery.Read(Table({}), Known);
  EXPECT_EQ(recovery.Reported(14), 0u) << "two reads later the report was not in the queue";

  ReportRecovery spare = Started();
  spare.NoteKernelLost(3);  // five sockets found for three lost reports: two are spare
  ASSERT_EQ(spare.Read(Table({10, 11, 12, 13, 14}), Known).recovered, 3u);
  EXPECT_EQ(spare.Reported(10), 0u);
  EXPECT_EQ(spare.Reported(11), 0u);
  EXPECT_EQ(spare.Reported(12), 1u);
}

}  // namespace
}  // namespace velk::network_filter
