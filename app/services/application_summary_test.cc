/*
 * Checks the list computations with small hand-made inputs: the helpers below build programs,
 * flows and findings, each test passes them to the functions under test, and the expected rows
 * follow from the numbers given. The fixture tests cover the summary rows (their order, counts,
 * approvals, and the programs kept without flows) and share one SummaryOrder with a fixed locale.
 * The plain tests cover the saturating sum and the queries that filter a list, which need no
 * order. Since ids are compared by value, the small numbers given to the helpers are what links a
 * finding or a correlation to its flows.
 */
#include "app/services/application_summary.h"

#include <gtest/gtest.h>

#include <limits>

namespace velk::app::services {
namespace {

// `id` becomes the stableID, which the tests then expect back from ApplicationSummary::id().
// Without a path the program cannot be matched by an approval or a block, since both name an
// executable path.
ApplicationIdentity app(const std::string& name, const std::string& id,
                        std::optional<std::string> path = std::nullopt) {
  ApplicationIdentity a;
  a.name = name;
  a.stableID = id;
  a.executablePath = std::move(path);
  return a;
}

// The number goes into the last byte, so equal numbers give equal ids, and a test can name a
// record by its number alone.
Uuid uuidOf(uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

// Passing {} for `domain` means the flow has only an address. The defaults give an established
// flow, which counts as active, and id 0, which several flows may share; tests that look flows up
// by id must pass distinct numbers.
NetworkFlow flow(const ApplicationIdentity& a, double t, std::optional<std::string> domain,
                 const std::string& ip, int64_t port, uint8_t id = 0,
                 ConnectionState state = ConnectionState::kEstablished) {
  NetworkFlow f;
  f.id = uuidOf(id);
  f.application = a;
  f.timestamp = Date{t};
  f.destination.domain = std::move(domain);
  f.destination.ipAddress = ip;
  f.destination.port = port;
  f.state = state;
  return f;
}

SecurityFinding finding(const ApplicationIdentity& a, RiskLevel level) {
  SecurityFinding f;
  f.application = a;
  f.severity = level;
  return f;
}

class SummaryTest : public ::testing::Test {
 protected:
  SummaryOrder order_{QLocale(QLocale::English, QLocale::UnitedStates)};
};

TEST_F(SummaryTest, NameOrderIsNumericAndCaseInsensitive) {
  // Each pair fails under a simpler comparison: by characters "App 10" comes before "App 2"
  // because '1' < '2', and by byte value 'B' (66) comes before 'a' (97). The last pair needs both
  // rules at once: with case ignored, 9 must still come before 10.
  struct Case {
    std::string first, second;
  } cases[] = {{"App 2", "App 10"}, {"apple", "Banana"}, {"Zed 9", "zed 10"}};
  for (const auto& c : cases) {
    // Both directions are checked, so a comparison that returns 0, or the same sign whichever way
    // round it is asked, fails too.
    EXPECT_LT(order_.compareNames(c.first, c.second), 0) << c.first << " / " << c.second;
    EXPECT_GT(order_.compareNames(c.second, c.first), 0) << c.first << " / " << c.second;
  }
}

TEST_F(SummaryTest, RowsOrderByStandingThenNameThenId) {
  // The names work against the standings: "Zulu" must come first because it is critical, and
  // "Alpha" must come after "Low" because an acknowledged program ranks below any severity.
  const auto critical = app("Zulu", "z");
  const auto high = app("App 10", "h10");
  const auto high2 = app("App 2", "h2");
  const auto acknowledged = app("Alpha", "ack", "/bin/ack");
  const auto plain_b = app("Same", "b-id");
  const auto plain_a = app("Same", "a-id");
  const auto low = app("Low", "low");
  std::vector<NetworkFlow> flows = {
      flow(plain_b, 1, "x", "1.1.1.1", 1),  flow(acknowledged, 1, "x", "1.1.1.1", 1),
      flow(plain_a, 1, "x", "1.1.1.1", 1),  flow(high, 1, "x", "1.1.1.1", 1),
      flow(low, 1, "x", "1.1.1.1", 1),      flow(high2, 1, "x", "1.1.1.1", 1),
      flow(critical, 1, "x", "1.1.1.1", 1),
  };
  // high2 has a low finding before a high one, so its row must take the highest severity, not the
  // first, while still counting both.
  std::vector<SecurityFinding> findings = {
      finding(high, RiskLevel::kHigh), finding(high2, RiskLevel::kLow),
      finding(high2, RiskLevel::kHigh), finding(critical, RiskLevel::kCritical),
      finding(low, RiskLevel::kLow),
      // A finding of a program without flows gets no row.
      finding(app("Ghost", "ghost"), RiskLevel::kCritical)};
  // The approval reaches "Alpha" through the path /bin/ack alone; that program has no finding of
  // its own, so its standing comes entirely from the 2 suppressed ones.
  TrustedBehavior trusted;
  trusted.subject.executablePath = "/bin/ack";
  trusted.suppressedFindings = 2;
  std::vector<TrustedBehavior> approvals = {trusted};

  auto rows = computeApplicationSummaries(flows, findings, approvals, order_);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id());
  // Critical z leads; h2 and h10 are both high, so their names decide, 2 before 10; then low, then
  // the acknowledged ack. The two programs named "Same" have no standing, so their identifiers
  // decide.
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "h2", "h10", "low", "ack", "a-id", "b-id"}));
  EXPECT_EQ(rows[1].riskLevel, RiskLevel::kHigh);
  EXPECT_EQ(rows[1].findingCount, 2);
  EXPECT_EQ(rows[4].acknowledgedFindingCount, 2);
  ASSERT_TRUE(rows[4].standing().has_value());
  EXPECT_TRUE(rows[4].standing()->isAcknowledged());
  EXPECT_FALSE(rows[5].standing().has_value());

  // The order does not depend on the order of the flows.
  std::reverse(flows.begin(), flows.end());
  // Whole rows are compared, not just ids. Each program has a single flow, so reversing the list
  // cannot change which flow supplies its identity or last activity.
  EXPECT_EQ(computeApplicationSummaries(flows, findings, approvals, order_), rows);
}

TEST_F(SummaryTest, ApprovalsAddUpPerPathAndNeedAPath) {
  const auto with_path = app("A", "a", "/bin/a");
  const auto without_path = app("B", "b");
  TrustedBehavior one;
  one.subject.executablePath = "/bin/a";
  one.suppressedFindings = 1;
  // A second approval for the same path under another rule: the row must show the sum, 1 + 2 = 3,
  // not the last value read.
  TrustedBehavior two = one;
  two.ruleID = "other";
  two.suppressedFindings = 2;
  // This approval names no path, and program B has none either. If a missing path matched a
  // missing path, B would show 5 instead of 0.
  TrustedBehavior empty_path;
  empty_path.suppressedFindings = 5;
  std::vector<NetworkFlow> flows = {flow(with_path, 1, {}, "1.1.1.1", 1),
                                    flow(without_path, 1, {}, "1.1.1.1", 1)};
  std::vector<TrustedBehavior> approvals = {one, two, empty_path};
  auto rows = computeApplicationSummaries(flows, {}, approvals, order_);
  ASSERT_EQ(rows.size(), 2u);
  // A comes first by its acknowledged standing, as B has none; the names would give the same
  // order.
  EXPECT_EQ(rows[0].id(), "a");
  EXPECT_EQ(rows[0].acknowledgedFindingCount, 3);
  EXPECT_EQ(rows[1].acknowledgedFindingCount, 0);
}

TEST_F(SummaryTest, CountsDestinationsBytesAndLatestIdentity) {
  auto v1 = app("P", "p");
  v1.version = "1";
  auto v2 = app("P", "p");
  v2.version = "2";
  std::vector<NetworkFlow> flows = {
      flow(v1, 5, "example.com", "1.1.1.1", 443, 1),
      flow(v1, 3, "example.com", "1.1.1.2", 80, 2, ConnectionState::kClosed),
      flow(v2, 5, "example.com", "1.1.1.3", 443, 3, ConnectionState::kConnecting),
      flow(v1, 2, {}, "9.9.9.9", 443, 4, ConnectionState::kFailed),
      flow(v1, 1, {}, "9.9.9.9", 443, 5),
  };
  // Together with the 5 bytes of the next flow this passes the 64-bit maximum by 4, so the total
  // must stop at the maximum instead of wrapping to a negative number.
  flows[0].bytesSent = std::numeric_limits<int64_t>::max() - 1;
  flows[1].bytesSent = 5;
  flows[2].bytesReceived = 7;
  flows[3].bytesReceived = 8;
  auto rows = computeApplicationSummaries(flows, {}, {}, order_);
  ASSERT_EQ(rows.size(), 1u);
  const auto& s = rows[0];
  EXPECT_EQ(s.application.version, "1");  // first of the equal latest timestamps
  EXPECT_EQ(s.connectionCount, 5);
  EXPECT_EQ(s.activeConnectionCount, 3);
  EXPECT_EQ(s.uniqueDestinationCount, 3);
  EXPECT_EQ(s.totalBytesSent, 9'223'372'036'854'775'807);
  EXPECT_EQ(s.totalBytesReceived, 15);
  EXPECT_EQ(s.lastSeenAt.secondsSince1970, 5);
  EXPECT_FALSE(s.riskLevel.has_value());
}

// Which programs stay listed when the flows hold none of theirs: the selected one and those
// with a block or an approval; each counts nothing but keeps its program, last activity and
// standing. A program with none of these goes.
TEST_F(SummaryTest, ProgramsWithoutFlowsStayListedWhileSelectedBlockedOrApproved) {
  const ApplicationIdentity busy = app("busy", "busy-id", "/usr/bin/busy");
  const ApplicationIdentity quiet = app("quiet", "quiet-id", "/opt/quiet/quiet");
  const ApplicationIdentity other = app("other", "other-id", "/opt/other");
  std::vector<NetworkFlow> before{flow(busy, 50, "a.example", "192.0.2.1", 443, 1),
                                  flow(quiet, 40, "b.example", "192.0.2.2", 443, 2),
                                  flow(other, 30, "c.example", "192.0.2.3", 443, 3)};
  // Computed without findings, so these rows carry the programs and their last activity but no
  // severity. Any severity seen later must come from the findings passed in then.
  const std::vector<ApplicationSummary> previous =
      computeApplicationSummaries(before, {}, {}, order_);
  ASSERT_EQ(previous.size(), 3u);
  // Only busy still has a flow, so the other two programs can appear only if something keeps them.
  const std::vector<NetworkFlow> now{flow(busy, 60, "a.example", "192.0.2.1", 443, 4)};
  // Passed in every case, including the first, where quiet is still expected to go: a finding
  // alone does not keep a program listed.
  const std::vector<SecurityFinding> findings{finding(quiet, RiskLevel::kHigh)};
  TrustedBehavior approval;
  approval.subject.executablePath = "/opt/approved/tool";
  approval.suppressedFindings = 2;
  const std::vector<TrustedBehavior> approvals{approval};

  // The expected order also follows from the standing: quiet leads busy by its high finding and
  // the approved tool leads by its acknowledged ones, while a merely blocked program has no
  // standing and is placed by name, "busy" before "fetch" and "other".
  struct Case {
    const char* name;
    std::optional<std::string> selected;
    std::vector<BlockedProgram> blocked;
    std::vector<TrustedBehavior> trusted;
    std::vector<std::string> ids;  // in list order
  } cases[] = {
      {"nothing keeps them", std::nullopt, {}, {}, {"busy-id"}},
      {"the selected one stays", "quiet-id", {}, {}, {"quiet-id", "busy-id"}},
      {"a selected program with flows is just listed", "busy-id", {}, {}, {"busy-id"}},
      {"a blocked one stays as it was seen",
       std::nullopt,
       {BlockedProgram{"/opt/other"}},
       {},
       {"busy-id", "other-id"}},
      {"a block never seen is listed by its path",
       std::nullopt,
       {BlockedProgram{"/usr/local/bin/fetch"}},
       {},
       {"busy-id", "/usr/local/bin/fetch"}},
      {"an approval never seen likewise",
       std::nullopt,
       {},
       approvals,
       {"/opt/approved/tool", "busy-id"}},
      {"a block of a program with flows adds nothing",
       std::nullopt,
       {BlockedProgram{"/usr/bin/busy"}},
       {},
       {"busy-id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The retention holds views of `previous` and of the case's blocked list, not copies, so both
    // must live until the call returns, as they do here.
    const std::vector<ApplicationSummary> rows = computeApplicationSummaries(
        now, findings, c.trusted, order_, SummaryRetention{previous, c.selected, c.blocked});
    std::vector<std::string> ids;
    for (const ApplicationSummary& row : rows) ids.push_back(row.id());
    EXPECT_EQ(ids, c.ids);
    for (const ApplicationSummary& row : rows) {
      // busy has a flow in `now` in every case, so even when it is selected or blocked its row is
      // an ordinary one.
      if (row.id() == "busy-id") {
        EXPECT_FALSE(isRetainedSummary(row));
        continue;
      }
      EXPECT_TRUE(isRetainedSummary(row));
      EXPECT_EQ(row.activeConnectionCount, 0);
      EXPECT_EQ(row.uniqueDestinationCount, 0);
      EXPECT_EQ(row.totalBytesSent, 0);
      // Two sources meet in this row: the time 40 and the name come from the previous row, while
      // the severity comes from the current findings, since the previous row had none.
      if (row.id() == "quiet-id") {
        EXPECT_EQ(row.lastSeenAt, Date{40});
        EXPECT_EQ(row.riskLevel, std::optional<RiskLevel>(RiskLevel::kHigh));  // its finding
        EXPECT_EQ(row.application.name, "quiet");
      }
      // With no earlier row to copy, the name is the last part of the path, and the last activity
      // stays at its default. The suppressed findings still count.
      if (row.id() == "/opt/approved/tool") {
        EXPECT_EQ(row.application.name, "tool");
        EXPECT_EQ(row.lastSeenAt, Date{});
        EXPECT_EQ(row.acknowledgedFindingCount, 2);
      }
    }
  }
}

TEST(SaturatingAddTest, Table) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t a, b, sum;
  } cases[] = {{1, 2, 3},          {kMax, 1, kMax},  {kMax - 1, 1, kMax},
               {kMax, kMax, kMax}, {kMin, -1, kMin}, {0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << "+" << c.b;
}

TEST_F(SummaryTest, RecomputeWritesOnlyOnChange) {
  const auto a = app("A", "a");
  std::vector<NetworkFlow> flows = {flow(a, 1, {}, "1.1.1.1", 1)};
  std::vector<ApplicationSummary> published;
  // The first call goes from no rows to one and so writes; the second computes equal rows and
  // leaves the list alone. Then a single changed byte count is enough to write again.
  EXPECT_TRUE(recomputeApplicationSummaries(published, flows, {}, {}, order_));
  EXPECT_FALSE(recomputeApplicationSummaries(published, flows, {}, {}, order_));
  flows[0].bytesSent = 1;
  EXPECT_TRUE(recomputeApplicationSummaries(published, flows, {}, {}, order_));
  EXPECT_EQ(published[0].totalBytesSent, 1);
}

TEST(SummaryQueriesTest, CountsAndPerProgramQueries) {
  auto a = app("A", "a");
  a.processID = 412;
  // The instance identifier joins the process identifier and a version, 412 and 3. It lets the
  // query tell apart two processes that had the same number; b has none and is matched by its
  // number only.
  a.processInstanceID = "412:3";
  auto b = app("B", "b");
  b.processID = 500;
  std::vector<NetworkFlow> flows = {
      flow(a, 1, {}, "1.1.1.1", 1, 1), flow(b, 1, {}, "1.1.1.1", 1, 2, ConnectionState::kClosed),
      flow(a, 1, {}, "1.1.1.1", 1, 3), flow(b, 1, {}, "1.1.1.1", 1, 4)};
  // Programs are counted, not flows: a has two active flows but counts once, and b counts through
  // flow 4 although its flow 2 is closed.
  EXPECT_EQ(activeApplicationCount(flows), 2);
  EXPECT_EQ(flowsFor(a, flows).size(), 2u);

  std::vector<SecurityFinding> findings = {finding(a, RiskLevel::kHigh),
                                           finding(b, RiskLevel::kCritical),
                                           finding(a, RiskLevel::kMedium)};
  // High and critical count, medium does not.
  EXPECT_EQ(highRiskFindingCount(findings), 2);
  EXPECT_EQ(findingsFor(a, findings).size(), 2u);

  auto activity = [](uint8_t id, int64_t pid, int64_t version) {
    FileActivity f;
    f.id = uuidOf(id);
    f.processID = pid;
    f.processVersion = version;
    return f;
  };
  // Activity 2 has a's process number but version 2, so it must be left out; activity 3 belongs to
  // b whatever its version.
  std::vector<FileActivity> activities = {activity(1, 412, 3), activity(2, 412, 2),
                                          activity(3, 500, 9), activity(4, 412, 3)};
  auto of_a = fileActivitiesFor(a, flows, activities);
  ASSERT_EQ(of_a.size(), 2u);
  EXPECT_EQ(of_a[0].id, uuidOf(1));
  EXPECT_EQ(of_a[1].id, uuidOf(4));
  // Without instance identifiers the process identifier decides.
  auto of_b = fileActivitiesFor(b, flows, activities);
  ASSERT_EQ(of_b.size(), 1u);
  EXPECT_EQ(of_b[0].id, uuidOf(3));

  FileNetworkCorrelation c1, c2;
  // Flow 2 is b's and flow 3 is a's, so only the second correlation may come back for a.
  c1.flowID = uuidOf(2);
  c2.flowID = uuidOf(3);
  std::vector<FileNetworkCorrelation> correlations = {c1, c2};
  auto corr = fileNetworkCorrelationsFor(a, flows, correlations);
  ASSERT_EQ(corr.size(), 1u);
  EXPECT_EQ(corr[0].flowID, uuidOf(3));

  SecurityFinding f;
  // Id 99 matches no flow and is simply passed over, and 4 is named before 1 to show that the
  // result does not follow this list.
  f.connectionIDs = {uuidOf(4), uuidOf(99), uuidOf(1)};
  f.fileActivityIDs = {uuidOf(2)};
  auto related = relatedFlows(f, flows);
  ASSERT_EQ(related.size(), 2u);
  EXPECT_EQ(related[0].id, uuidOf(1));  // the order of flows, not of the identifiers
  EXPECT_EQ(related[1].id, uuidOf(4));
  auto files = relatedFileActivities(f, activities);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].id, uuidOf(2));
}

}  // namespace
}  // namespace velk::app::services
