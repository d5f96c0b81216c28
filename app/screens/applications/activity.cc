/*
 * Turns a span of flows and a moment in time into the numbers and texts of an activity display.
 * activityWindowStart fixes the left edge, and both the buckets and the four counters measure from
 * it; only the buckets have a right edge as well. Bar heights, tick dates and the chart's spoken
 * label are then derived from the buckets, not from the flows. Grouping by destination, process
 * IDs and paths read the flows they are given without applying the window. Nothing is kept between
 * calls.
 */
#include "app/screens/applications/activity.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <unordered_map>

#include "app/model/localization.h"
#include "app/model/localized_date.h"

namespace velk::app::screens {

namespace {
// 29 minutes and not 30, because the current, unfinished minute is the thirtieth bucket. Keep it
// one minute short of kActivityBucketCount, or the last bucket is no longer the current minute.
constexpr double kWindowSeconds = 29 * 60;
}  // namespace

Date activityWindowStart(Date now) {
  double minute_start = now.secondsSince1970;
  // NaN and infinity skip the calendar, since converting them to time_t is undefined; they just
  // pass through the subtraction below.
  if (std::isfinite(now.secondsSince1970)) {
    const double whole = std::floor(now.secondsSince1970);
    // Outside time_t's range the calendar yields nothing; keep `now` itself.
    if (whole > -9.0e15 && whole < 9.0e15) {
      const auto t = static_cast<time_t>(whole);
      std::tm local{};
      if (localtime_r(&t, &local) != nullptr) {
        // Only the seconds field is used. 10:47:31.75 is floored to 10:47:31, loses 31 s to give
        // 10:47:00, and ends as 10:18:00 after the 29 minutes.
        minute_start = whole - local.tm_sec;
      }
    }
  }
  return Date{minute_start - kWindowSeconds};
}

std::vector<ApplicationActivityBucket> activityBuckets(std::span<const NetworkFlow> flows,
                                                       Date now) {
  const Date start = activityWindowStart(now);
  int64_t counters[kActivityBucketCount] = {};
  for (const NetworkFlow& flow : flows) {
    // Written as a negated >= so that a NaN timestamp is skipped too; a plain < would let it
    // through.
    if (!(flow.timestamp.secondsSince1970 >= start.secondsSince1970)) continue;
    const double minutes = (flow.timestamp.secondsSince1970 - start.secondsSince1970) / 60.0;
    // Compared as a double first so a far-future stamp never overflows the conversion.
    if (!(minutes < kActivityBucketCount)) continue;
    // `minutes` lies in [0, 30) here, so truncation gives a valid index: 59.9 s after the start is
    // bucket 0, 60 s is bucket 1.
    ++counters[static_cast<int>(minutes)];
  }
  std::vector<ApplicationActivityBucket> buckets;
  buckets.reserve(kActivityBucketCount);
  for (int i = 0; i < kActivityBucketCount; ++i) {
    buckets.push_back({Date{start.secondsSince1970 + i * 60.0}, counters[i]});
  }
  return buckets;
}

double DestinationActivity::ratePerMinute() const {
  const auto n = static_cast<double>(flows.size());
  // No span can be measured with fewer than two flows, so the count itself, 0 or 1, is the rate.
  if (flows.size() < 2) return n;
  double earliest = flows.front().timestamp.secondsSince1970;
  double latest = earliest;
  for (const NetworkFlow& flow : flows) {
    earliest = std::min(earliest, flow.timestamp.secondsSince1970);
    latest = std::max(latest, flow.timestamp.secondsSince1970);
  }
  double minutes = (latest - earliest) / 60.0;
  // The one-second floor keeps the division finite: two flows at the same instant give 2 / (1/60)
  // = 120 per minute.
  if (!(minutes > 1.0 / 60.0)) minutes = 1.0 / 60.0;
  return n / minutes;
}

std::vector<DestinationActivity> destinationActivities(std::span<const NetworkFlow> flows) {
  std::vector<DestinationActivity> entries;
  std::unordered_map<Destination, size_t> index;
  index.reserve(flows.size());
  for (const NetworkFlow& flow : flows) {
    // The map stores positions, not pointers, because push_back may move the entries. The size
    // passed here is the position a new entry is about to take.
    auto [it, inserted] = index.try_emplace(flow.destination, entries.size());
    if (inserted) entries.push_back({flow.destination, {}});
    entries[it->second].flows.push_back(flow);
  }
  // Sorting invalidates the positions held in `index`, so it has to come after the grouping loop.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DestinationActivity& a, const DestinationActivity& b) {
                     return a.flows.size() > b.flows.size();
                   });
  return entries;
}

ActivityCounts activityCounts(std::span<const NetworkFlow> flows, Date now) {
  const Date start = activityWindowStart(now);
  ActivityCounts counts;
  for (const NetworkFlow& flow : flows) {
    if (!(flow.timestamp.secondsSince1970 >= start.secondsSince1970)) continue;
    ++(flow.transportProtocol == NetworkTransportProtocol::kUdp ? counts.udp : counts.tcp);
    ++(flow.direction == FlowDirection::kInbound ? counts.inbound : counts.outbound);
  }
  return counts;
}

std::string processIDText(std::span<const NetworkFlow> flows) {
  std::set<int64_t> ids;
  for (const NetworkFlow& flow : flows) {
    if (flow.application.processID) ids.insert(*flow.application.processID);
  }
  if (ids.empty()) return localize("未知");
  std::string text;
  for (int64_t id : ids) {
    if (!text.empty()) text += ", ";
    text += std::to_string(id);
  }
  return text;
}

std::vector<std::string> flowExecutablePaths(std::span<const NetworkFlow> flows) {
  std::set<std::string> paths;
  for (const NetworkFlow& flow : flows) {
    if (flow.application.executablePath) paths.insert(*flow.application.executablePath);
  }
  return {paths.begin(), paths.end()};
}

std::vector<double> activityBarHeights(std::span<const ApplicationActivityBucket> buckets) {
  // Starting at 1 avoids dividing by zero when all counts are 0.
  int64_t scale = 1;
  for (const auto& bucket : buckets) scale = std::max(scale, bucket.eventCount);
  std::vector<double> heights;
  heights.reserve(buckets.size());
  for (const auto& bucket : buckets) {
    const double h =
        static_cast<double>(bucket.eventCount) * kActivityChartHeight / static_cast<double>(scale);
    // Counts 0, 1 and 10 give 2, 11 and 110: the minimum keeps an empty minute visible as a stub.
    heights.push_back(std::max(h, 2.0));
  }
  return heights;
}

std::vector<Date> activityTickDates(std::span<const ApplicationActivityBucket> buckets) {
  if (buckets.empty()) return {};
  const double first = buckets.front().minute.secondsSince1970;
  const double span = buckets.back().minute.secondsSince1970 - first;
  std::vector<Date> ticks;
  // Thirty buckets span 1740 s, so the ticks lie 580 s apart and need not fall on whole minutes. A
  // single bucket yields the same date four times.
  for (int i = 0; i <= 3; ++i) ticks.push_back(Date{first + span * i / 3.0});
  return ticks;
}

std::string activityChartAccessibilityLabel(std::span<const ApplicationActivityBucket> buckets) {
  int64_t total = 0;
  for (const auto& bucket : buckets) {
    // Counts are non-negative; saturate rather than wrap on absurd input.
    if (bucket.eventCount > 0 && total > INT64_MAX - bucket.eventCount) {
      total = INT64_MAX;
    } else {
      total += bucket.eventCount;
    }
  }
  return format(localizeCount("最近 30 分钟共 %@ 个连接", static_cast<int64_t>(total)),
                {FormatArg(total)});
}

std::string activityBarHelp(const ApplicationActivityBucket& bucket) {
  return format(localizeCount("%@：%@ 个连接", static_cast<int64_t>(bucket.eventCount)),
                {FormatArg(localizedText(bucket.minute, DateStyle::kOmitted, TimeStyle::kStandard)),
                 FormatArg(bucket.eventCount)});
}

std::string activityTickLabel(Date tick) {
  return localizedText(tick, DateStyle::kOmitted, TimeStyle::kShortened);
}

}  // namespace velk::app::screens
