/*
 * Checks how risk standings sort, compare and hash, and how a program summary becomes one. The
 * order tests put the acknowledged mark below the severities, and the summary test covers which
 * input wins.
 */
#include "app/model/risk_standing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace velk::app {
namespace {

TEST(RiskStanding, OrderAndEquality) {
  const RiskStanding ack = RiskStanding::acknowledged();
  const RiskStanding low = RiskStanding::severity(RiskLevel::kLow);
  const RiskStanding high = RiskStanding::severity(RiskLevel::kHigh);
  EXPECT_LT(ack, low);
  // A strict order must not place a value before itself, or std::sort has undefined behavior.
  EXPECT_FALSE(ack < ack);
  EXPECT_EQ(ack, RiskStanding::acknowledged());
  EXPECT_EQ(high, RiskStanding::severity(RiskLevel::kHigh));
  EXPECT_FALSE(high < RiskStanding::severity(RiskLevel::kHigh));
  EXPECT_FALSE(high > RiskStanding::severity(RiskLevel::kHigh));
  EXPECT_NE(ack, low);

  // Starts out of order, so both sorts have work to do.
  std::vector<RiskStanding> standings = {low, ack, RiskStanding::severity(RiskLevel::kCritical),
                                         RiskStanding::severity(RiskLevel::kMedium), high};
  // Descending order goes through operator>, with the gravest first and acknowledged last.
  std::sort(standings.begin(), standings.end(), std::greater<>());
  EXPECT_EQ(standings.front(), RiskStanding::severity(RiskLevel::kCritical));
  EXPECT_EQ(standings.back(), ack);
  std::sort(standings.begin(), standings.end());
  const std::vector<RiskStanding> ascending = {ack, low, RiskStanding::severity(RiskLevel::kMedium),
                                               high, RiskStanding::severity(RiskLevel::kCritical)};
  EXPECT_EQ(standings, ascending);

  const std::unordered_set<RiskStanding> set(ascending.begin(), ascending.end());
  // Five distinct standings must stay five entries, so none may compare equal to another.
  EXPECT_EQ(set.size(), 5u);
  EXPECT_TRUE(set.contains(RiskStanding::acknowledged()));
}

TEST(RiskStanding, FromProgramSummary) {
  // An open risk level wins even with three approved findings.
  EXPECT_EQ(riskStanding(RiskLevel::kHigh, 3), RiskStanding::severity(RiskLevel::kHigh));
  EXPECT_EQ(riskStanding(std::nullopt, 1), RiskStanding::acknowledged());
  // Neither a risk level nor an approved finding: no standing, not "acknowledged".
  EXPECT_EQ(riskStanding(std::nullopt, 0), std::nullopt);
}

}  // namespace
}  // namespace velk::app
