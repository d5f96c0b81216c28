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

// A table of flow sockets: 1 and 2 are flows already, 3 was reported in this poll, 10 to 14
// are unreported (the connections of lost reports, or reports not read yet).
const std::vector<SocketRecord> kTable = {Socket(1),  Socket(2),  Socket(3),  Socket(10),
                                          Socket(11), Socket(12), Socket(13), Socket(14)};

bool Known(std::uint64_t cookie) { return cookie < 10; }

std::set<std::uint64_t> AsSet(const std::vector<std::uint64_t>& cookies) {
  return {cookies.begin(), cookies.end()};
}

TEST(ReportRecoveryTest, AGapIsRecoveredFromTheTablesAndWhatTheyLackIsCounted) {
  const struct {
    const char* name;
    std::uint64_t lost;
    std::vector<SocketRecord> table;
    std::set<std::uint64_t> recovered;
    std::uint64_t unrecoverable;
  } cases[] = {
      {"every lost connection still open", 5, kTable, {10, 11, 12, 13, 14}, 0},
      {"two of seven ended before the read", 7, kTable, {10, 11, 12, 13, 14}, 2},
      {"all ended before the read", 4, {Socket(1), Socket(3)}, {}, 4},
      {"more unreported sockets than lost reports", 2, kTable, {10, 11, 12, 13, 14}, 0},
  };
  for (const auto& c : cases) {
    ReportRecovery recovery;
    recovery.SetBaseline(100);
    EXPECT_EQ(recovery.NoteKernelLost(100 + c.lost), c.lost) << c.name;
    EXPECT_EQ(recovery.missing(), c.lost) << c.name;
    const auto outcome = recovery.Recover(c.table, Known);
    EXPECT_EQ(AsSet(outcome.recovered), c.recovered) << c.name;
    EXPECT_EQ(outcome.unrecoverable, c.unrecoverable) << c.name;
    // The gap is closed: the next read recovers and counts nothing more.
    EXPECT_EQ(recovery.missing(), 0u) << c.name;
    recovery.EndPoll();
    const auto again = recovery.Recover(kTable, Known);
    EXPECT_TRUE(again.recovered.empty()) << c.name;
    EXPECT_EQ(again.unrecoverable, 0u) << c.name;
  }
}

TEST(ReportRecoveryTest, WithoutAGapUnreportedSocketsAreNotCountedAsRecovered) {
  ReportRecovery recovery;
  // A count a previous filter left in a pinned map is not this filter's gap.
  recovery.SetBaseline(2114);
  EXPECT_EQ(recovery.NoteKernelLost(2114), 0u);
  const auto outcome = recovery.Recover(kTable, Known);
  EXPECT_TRUE(outcome.recovered.empty());
  EXPECT_EQ(outcome.unrecoverable, 0u);
  // Maps made afresh count from zero again: nothing is missing for it.
  EXPECT_EQ(recovery.NoteKernelLost(0), 0u);
  EXPECT_EQ(recovery.NoteKernelLost(3), 3u);
  // Reports the filter itself had to let go are missing as well.
  recovery.NoteMissing(2);
  EXPECT_EQ(recovery.missing(), 5u);
}

// A socket taken as one of the lost may only have had its report still in the queue: when
// that report comes, one lost connection more was not recovered after all, unless more
// sockets were found than reports were lost.
TEST(ReportRecoveryTest, AReportThatComesLateForARecoveredSocketCountsAsUnrecoverable) {
  ReportRecovery recovery;
  recovery.NoteKernelLost(5);  // sockets 10 to 14 make up for all five
  ASSERT_EQ(recovery.Recover(kTable, Known).unrecoverable, 0u);
  EXPECT_EQ(recovery.Reported(12), 1u);
  EXPECT_EQ(recovery.Reported(12), 0u) << "counted once";
  EXPECT_EQ(recovery.Reported(99), 0u) << "never taken as recovered";
  recovery.EndPoll();
  EXPECT_EQ(recovery.Reported(13), 1u) << "a poll later";
  recovery.EndPoll();
  recovery.EndPoll();
  EXPECT_EQ(recovery.Reported(14), 0u) << "two polls later the report was not in the queue";

  ReportRecovery spare;
  spare.NoteKernelLost(3);  // five sockets found for three lost reports: two are spare
  ASSERT_EQ(spare.Recover(kTable, Known).unrecoverable, 0u);
  EXPECT_EQ(spare.Reported(10), 0u);
  EXPECT_EQ(spare.Reported(11), 0u);
  EXPECT_EQ(spare.Reported(12), 1u);
}

}  // namespace
}  // namespace velk::network_filter
