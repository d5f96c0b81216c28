/*
 * Checks the activity functions around one fixed moment, kNow, whose window opens at kStart. The
 * window, bucket and counter tests place flows just inside and outside the edges, while the
 * grouping, rate and bar tests use small inputs whose results can be worked out by hand. Time zone
 * and language are pinned by scoped objects in the tests whose expected values depend on them, so
 * the machine's own settings do not matter there.
 */
#include "app/screens/applications/activity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/model/test_language.h"
#include "app/screens/screens_test_support.h"

namespace velk::app::screens {
namespace {

using testing::flowAt;
using testing::kNow;
using testing::ScopedTimeZone;

// 10:18:00 UTC on the same day: the window of 10:47:31.
constexpr double kStart = kNow - (31 + 29 * 60);

TEST(ActivityWindowTest, StartsTwentyNineMinutesBeforeTheCurrentMinute) {
  ScopedTimeZone zone("UTC");
  EXPECT_DOUBLE_EQ(activityWindowStart(Date{kNow}).secondsSince1970, kStart);
  // The fraction is floored away before the seconds are taken off, so it must not shift the start.
  EXPECT_DOUBLE_EQ(activityWindowStart(Date{kNow + 0.75}).secondsSince1970, kStart);
  // On a minute boundary the current minute starts at now itself.
  EXPECT_DOUBLE_EQ(activityWindowStart(Date{kNow - 31}).secondsSince1970, kStart);
}

// India is 5 h 30 min ahead of UTC, so kNow reads 16:17:31 there. The offset is a whole number of
// minutes, the seconds are still 31, and the start is the same instant as in UTC.
TEST(ActivityWindowTest, FollowsTheLocalMinuteInAHalfHourZone) {
  ScopedTimeZone zone("Asia/Kolkata");
  EXPECT_DOUBLE_EQ(activityWindowStart(Date{kNow}).secondsSince1970, kStart);
}

TEST(ActivityWindowTest, NonFiniteTimeDoesNotCrash) {
  ScopedTimeZone zone("UTC");
  EXPECT_TRUE(std::isnan(activityWindowStart(Date{NAN}).secondsSince1970));
  // An infinite `now` makes the start infinite as well; the function must still return its full
  // set of buckets.
  EXPECT_EQ(activityBuckets({}, Date{INFINITY}).size(), 30u);
  // Each stamp is stopped in its own way: 1e300 passes the start check and fails the upper bound,
  // -1e300 lies before the start, and NaN fails the first comparison. The upper bound has to act
  // before the conversion to int.
  std::vector<NetworkFlow> far{flowAt(1e300), flowAt(-1e300), flowAt(NAN)};
  for (const auto& b : activityBuckets(far, Date{kNow})) EXPECT_EQ(b.eventCount, 0);
}

TEST(ActivityBucketsTest, PlacesEachFlowInTheMinuteOfItsLastObservation) {
  ScopedTimeZone zone("UTC");
  struct Case {
    const char* name;
    double timestamp;
    int bucket;  // -1: in no bucket
  };
  // kNow is 31 + 1740 = 1771 s after kStart, that is 29.5 minutes, hence bucket 29. kStart + 1800
  // s is exactly 30.0 minutes and already outside, as the right edge is exclusive.
  const Case cases[] = {
      {"exactly at the window start", kStart, 0},
      {"59.9 s after the start", kStart + 59.9, 0},
      {"exactly 60 s after the start", kStart + 60, 1},
      {"in the current minute", kNow, 29},
      {"one second before the start", kStart - 1, -1},
      {"in the next minute", kStart + 30 * 60, -1},
      {"an hour later", kNow + 3600, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkFlow flow = flowAt(c.timestamp);
    // An hour before kNow is outside the window, so if the buckets were keyed by firstSeen, the
    // cases expecting a 1 would fail.
    flow.firstSeen = Date{kNow - 3600};  // never counts
    const auto buckets = activityBuckets(std::span(&flow, 1), Date{kNow});
    ASSERT_EQ(buckets.size(), 30u);
    for (int i = 0; i < 30; ++i) {
      // A case with bucket -1 matches no index, so all thirty buckets are required to be 0.
      EXPECT_EQ(buckets[i].eventCount, i == c.bucket ? 1 : 0) << "bucket " << i;
    }
  }
}

TEST(ActivityBucketsTest, MinutesAreSixtySecondsApartEndingAtTheCurrentMinute) {
  ScopedTimeZone zone("UTC");
  const auto buckets = activityBuckets({}, Date{kNow});
  ASSERT_EQ(buckets.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_DOUBLE_EQ(buckets[i].minute.secondsSince1970, kStart + 60.0 * i);
    EXPECT_EQ(buckets[i].eventCount, 0);
  }
  // The last bucket starts 29 * 60 = 1740 s after kStart, which is the beginning of the minute
  // holding kNow.
  EXPECT_DOUBLE_EQ(buckets.back().minute.secondsSince1970, kNow - 31);
}

TEST(ActivityCountsTest, CountsFromTheWindowStartWithoutAnUpperBound) {
  ScopedTimeZone zone("UTC");
  std::vector<NetworkFlow> flows;
  auto add = [&](double t, NetworkTransportProtocol p, FlowDirection d) {
    NetworkFlow f = flowAt(t);
    f.transportProtocol = p;
    f.direction = d;
    flows.push_back(f);
  };
  add(kStart, NetworkTransportProtocol::kTcp, FlowDirection::kOutbound);
  add(kStart - 1, NetworkTransportProtocol::kUdp, FlowDirection::kInbound);   // too old
  add(kNow + 7200, NetworkTransportProtocol::kUdp, FlowDirection::kInbound);  // clock turned back
  add(kNow, NetworkTransportProtocol::kUdp, FlowDirection::kOutbound);
  // The order is tcp, udp, outbound, inbound. The flow before the start drops out; of the other
  // three, one is TCP and two are UDP, two are outbound and one is inbound.
  EXPECT_EQ(activityCounts(flows, Date{kNow}), (ActivityCounts{1, 2, 2, 1}));
  EXPECT_EQ(activityCounts({}, Date{kNow}), ActivityCounts{});
}

TEST(ProcessIDTextTest, SortsDistinctIDsAndSaysUnknownWithoutAny) {
  ScopedLanguage english(UILanguage::kEnglish);
  // The fourth flow is left without a process ID; it is the one examined alone at the end of the
  // test.
  std::vector<NetworkFlow> flows(4, flowAt(kNow));
  flows[0].application.processID = 1200;
  flows[1].application.processID = 87;
  flows[2].application.processID = 1200;
  // The order is numeric: sorted as text, "1200" would come before "87".
  EXPECT_EQ(processIDText(flows), "87, 1200");
  EXPECT_EQ(processIDText({}), "Unknown");
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(processIDText(std::span(flows).subspan(3)), "未知");
}

TEST(FlowExecutablePathsTest, DistinctPathsInByteOrder) {
  // The fourth flow gets no path and must add no empty string to the result.
  std::vector<NetworkFlow> flows(4, flowAt(kNow));
  flows[0].application.executablePath = "/b/tool";
  flows[1].application.executablePath = "/a/app";
  flows[2].application.executablePath = "/b/tool";
  EXPECT_EQ(flowExecutablePaths(flows), (std::vector<std::string>{"/a/app", "/b/tool"}));
  EXPECT_TRUE(flowExecutablePaths({}).empty());
}

TEST(DestinationActivitiesTest, GroupsByTheWholeDestinationValue) {
  std::vector<NetworkFlow> flows;
  for (int i = 0; i < 3; ++i) {
    NetworkFlow f = flowAt(kNow + i, static_cast<uint8_t>(i));
    f.destination.domain = "example.com";
    flows.push_back(f);
  }
  NetworkFlow other = flows[0];
  other.destination.ipAddress = "93.184.216.35";
  // This shifts the earlier flows by one, so flows[1] below is the original first flow and not the
  // second.
  flows.insert(flows.begin(), other);  // first in the list, but the smaller group
  NetworkFlow located = flows[1];
  // Only the geolocation differs from the main group, and that alone must be enough to form a
  // group of its own.
  located.destination.geolocation = IPGeolocation{};
  located.destination.geolocation->ipAddress = "93.184.216.34";
  flows.push_back(located);

  const auto entries = destinationActivities(flows);
  // The groups hold 3, 1 and 1 flows. The largest moves to the front although another destination
  // was seen first.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].flows.size(), 3u);
  EXPECT_EQ(entries[0].id(), "example.com:443");
  // Two groups share the identity of the first one; equal sizes keep first appearance.
  EXPECT_EQ(entries[1].destination.ipAddress, "93.184.216.35");
  // id() is the same text for different destinations here, so it cannot serve as a unique key for
  // the entries.
  EXPECT_EQ(entries[1].id(), "example.com:443");
  EXPECT_TRUE(entries[2].destination.geolocation.has_value());
  size_t total = 0;
  for (const auto& e : entries) total += e.flows.size();
  // No flow may be lost or placed in two groups: 3 + 1 + 1 equals the five put in.
  EXPECT_EQ(total, flows.size());
  // Within a group the input order stays.
  EXPECT_DOUBLE_EQ(entries[0].flows[0].timestamp.secondsSince1970, kNow);
  EXPECT_DOUBLE_EQ(entries[0].flows[2].timestamp.secondsSince1970, kNow + 2);
  EXPECT_TRUE(destinationActivities({}).empty());
}

TEST(DestinationActivitiesTest, RatePerMinute) {
  struct Case {
    const char* name;
    std::vector<double> stamps;
    double rate;
  };
  // The rate is the count over the span in minutes: 30 s apart gives 2 / 0.5 = 4, and ten flows
  // over ten minutes give 1. Spans under a second count as one second, so three flows at one
  // instant give 3 * 60 = 180. The newest-first case shows that the input need not be sorted.
  const Case cases[] = {
      {"no flow", {}, 0.0},
      {"one flow", {kNow}, 1.0},
      {"two at the same instant", {kNow, kNow}, 120.0},
      {"three at the same instant", {kNow, kNow, kNow}, 180.0},
      {"two 30 s apart", {kNow, kNow + 30}, 4.0},
      {"two 2 minutes apart, newest first", {kNow + 120, kNow}, 1.0},
      {"ten over ten minutes",
       {kNow, kNow + 60, kNow + 120, kNow + 180, kNow + 240, kNow + 300, kNow + 360, kNow + 420,
        kNow + 480, kNow + 600},
       1.0},
      {"half a second apart counts as one second", {kNow, kNow + 0.5}, 120.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestinationActivity entry;
    for (double t : c.stamps) entry.flows.push_back(flowAt(t));
    EXPECT_DOUBLE_EQ(entry.ratePerMinute(), c.rate);
  }
}

TEST(ActivityBarsTest, HeightsScaleToTheLargestCount) {
  auto make = [](std::vector<int64_t> counts) {
    std::vector<ApplicationActivityBucket> buckets;
    for (size_t i = 0; i < counts.size(); ++i) buckets.push_back({Date{60.0 * i}, counts[i]});
    return buckets;
  };
  EXPECT_TRUE(activityBarHeights({}).empty());
  // The largest count, 10, takes the full 110 points, so 1 becomes 11 and 0 is raised to the
  // minimum of 2.
  EXPECT_EQ(activityBarHeights(make({0, 1, 10})), (std::vector<double>{2, 11, 110}));
  EXPECT_EQ(activityBarHeights(make({0, 0, 0})), (std::vector<double>{2, 2, 2}));
  // -3 would scale to -82.5 points; the minimum raises it to 2 instead.
  EXPECT_EQ(activityBarHeights(make({-3, 4})), (std::vector<double>{2, 110}));
  const auto b = make({0, 1});
  EXPECT_FALSE(activityBarIsActive(b[0]));
  EXPECT_TRUE(activityBarIsActive(b[1]));
}

TEST(ActivityBarsTest, FourTicksFromFirstToLast) {
  ScopedTimeZone zone("UTC");
  EXPECT_TRUE(activityTickDates({}).empty());
  const auto buckets = activityBuckets({}, Date{kNow});
  const auto ticks = activityTickDates(buckets);
  ASSERT_EQ(ticks.size(), 4u);
  // The first and last buckets are 1740 s apart, and a third of that is 580 s.
  const double offsets[] = {0, 580, 1160, 1740};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(ticks[i].secondsSince1970, kStart + offsets[i]);
  }
  // With one bucket the span is zero, so all four ticks coincide rather than the list getting
  // shorter.
  const std::vector<ApplicationActivityBucket> one{{Date{kStart}, 3}};
  const auto same = activityTickDates(one);
  ASSERT_EQ(same.size(), 4u);
  for (const Date& d : same) EXPECT_DOUBLE_EQ(d.secondsSince1970, kStart);
}

TEST(ActivityBarsTest, TextsInBothLanguages) {
  ScopedTimeZone zone("UTC");
  // The counts add up to 1234, which is expected without a thousands separator in both languages.
  const std::vector<ApplicationActivityBucket> buckets{{Date{kStart}, 1200},
                                                       {Date{kStart + 60}, 34}};
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(activityChartAccessibilityLabel(buckets), "最近 30 分钟共 1234 个连接");
    EXPECT_EQ(activityChartAccessibilityLabel({}), "最近 30 分钟共 0 个连接");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(activityChartAccessibilityLabel(buckets), "1234 connections in the last 30 minutes");
  const std::string help = activityBarHelp(buckets[1]);
  // Searching for fragments leaves the rest of the time format open; what matters is that the
  // seconds are there.
  EXPECT_NE(help.find("10:19:00"), std::string::npos) << help;
  EXPECT_NE(help.find(": 34 connections"), std::string::npos) << help;
  const std::string tick = activityTickLabel(Date{kStart});
  EXPECT_NE(tick.find("10:18"), std::string::npos) << tick;
  // The missing seconds are what tells the axis label from the bar's help text.
  EXPECT_EQ(tick.find("10:18:00"), std::string::npos) << tick;
}

}  // namespace
}  // namespace velk::app::screens
