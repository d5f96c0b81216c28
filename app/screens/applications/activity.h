#pragma once

// The recent activity of one program: the 30-minute window, its one-minute buckets, the
// grouping of its connections by destination, the counters of the detail pane and the
// geometry of the activity bars. Pure functions of their arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model/date.h"
#include "app/model/network_flow.h"

namespace velk::app::screens {

inline constexpr int kActivityBucketCount = 30;
inline constexpr double kActivityChartHeight = 110;

// The start of the local wall-clock minute holding `now`, minus 29 minutes.
Date activityWindowStart(Date now);

struct ApplicationActivityBucket {
  Date minute;
  int64_t eventCount = 0;
};

// Exactly 30 buckets, oldest first; a flow counts once, in the minute of its `timestamp`.
std::vector<ApplicationActivityBucket> activityBuckets(std::span<const NetworkFlow> flows,
                                                       Date now);

struct DestinationActivity {
  Destination destination;
  std::vector<NetworkFlow> flows;

  std::string id() const { return destination.id(); }
  // Connections per minute between the earliest and the latest flow (at least one second).
  double ratePerMinute() const;
};

// One entry per distinct destination value, most flows first; equal counts keep the order
// of first appearance.
std::vector<DestinationActivity> destinationActivities(std::span<const NetworkFlow> flows);

struct ActivityCounts {
  int64_t tcp = 0;
  int64_t udp = 0;
  int64_t outbound = 0;
  int64_t inbound = 0;
  friend bool operator==(const ActivityCounts&, const ActivityCounts&) = default;
};

// The four counters over the flows stamped at or after the window start (no upper bound).
ActivityCounts activityCounts(std::span<const NetworkFlow> flows, Date now);

// The distinct process IDs, ascending, joined by ", "; "未知" when there is none.
std::string processIDText(std::span<const NetworkFlow> flows);

// The distinct executable paths, in plain byte order.
std::vector<std::string> flowExecutablePaths(std::span<const NetworkFlow> flows);

// Bar heights in points: count x 110 / max(largest count, 1), never below 2.
std::vector<double> activityBarHeights(std::span<const ApplicationActivityBucket> buckets);

// Whether a bar is drawn in the accent colour (a count of 1 or more) or the separator colour.
inline bool activityBarIsActive(const ApplicationActivityBucket& bucket) {
  return bucket.eventCount >= 1;
}

// Four evenly spaced axis dates from the first to the last bucket; none without buckets.
std::vector<Date> activityTickDates(std::span<const ApplicationActivityBucket> buckets);

// "最近 30 分钟共 %@ 个连接" with the sum of all counts.
std::string activityChartAccessibilityLabel(std::span<const ApplicationActivityBucket> buckets);

// "%@：%@ 个连接" with the minute's time (hours, minutes, seconds) and the count.
std::string activityBarHelp(const ApplicationActivityBucket& bucket);

// An axis label: the time only, hours and minutes.
std::string activityTickLabel(Date tick);

}  // namespace velk::app::screens
