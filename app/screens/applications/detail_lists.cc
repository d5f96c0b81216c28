#include "app/screens/applications/detail_lists.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "app/model/localization.h"
#include "app/model/localized_date.h"

namespace velk::app::screens {

std::vector<NetworkFlow> recentFlows(std::span<const NetworkFlow> flows) {
  std::vector<size_t> order(flows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t keep = std::min(kRecentFlowLimit, order.size());
  // Index order breaks ties, so equal stamps keep the list's order.
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(keep), order.end(),
                    [&](size_t a, size_t b) {
                      const double ta = flows[a].timestamp.secondsSince1970;
                      const double tb = flows[b].timestamp.secondsSince1970;
                      if (ta != tb) return ta > tb;
                      return a < b;
                    });
  std::vector<NetworkFlow> recent;
  recent.reserve(keep);
  for (size_t i = 0; i < keep; ++i) recent.push_back(flows[order[i]]);
  return recent;
}

const NetworkFlow* newestFlow(const DestinationActivity& entry) {
  const NetworkFlow* newest = nullptr;
  for (const NetworkFlow& flow : entry.flows) {
    if (newest == nullptr || flow.timestamp.secondsSince1970 > newest->timestamp.secondsSince1970) {
      newest = &flow;
    }
  }
  return newest;
}

DestinationRowPresentation destinationRow(const DestinationActivity& entry) {
  const Destination& d = entry.destination;
  DestinationRowPresentation row;
  row.host = d.domain ? *d.domain : d.ipAddress;
  row.address = d.ipAddress;
  row.location = d.locationText();
  row.port = format(localize("端口 %@"), {FormatArg(d.port)});
  row.count = format(localizeCount("%@ 次", static_cast<int64_t>(entry.flows.size())),
                     {FormatArg(static_cast<uint64_t>(entry.flows.size()))});
  // One decimal with a full stop whatever the process locale (Qt sets LC_NUMERIC from the
  // environment, which would turn printf's point into a comma).
  char rate[400];
  const auto written =
      std::to_chars(rate, rate + sizeof rate, entry.ratePerMinute(), std::chars_format::fixed, 1);
  const std::string rate_text =
      written.ec == std::errc() ? std::string(rate, written.ptr) : std::string("0.0");
  std::string tmpl = localize("%.1f 次/分钟");
  const size_t at = tmpl.find("%.1f");
  if (at != std::string::npos) tmpl.replace(at, 4, rate_text);
  row.rate = tmpl;
  return row;
}

std::string noDestinationsText() { return localize("最近 24 小时没有这个应用的连接。"); }

bool isCorrelated(const FileActivity& activity,
                  std::span<const FileNetworkCorrelation> correlations) {
  for (const FileNetworkCorrelation& c : correlations) {
    for (const Uuid& id : c.fileActivityIDs) {
      if (id == activity.id) return true;
    }
  }
  return false;
}

ui::VelkIcon fileOperationIcon(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpenedForRead:
      return ui::VelkIcon::kFileSearch;
    case FileOperation::kRenamed:
      return ui::VelkIcon::kLink;
    case FileOperation::kExecuted:
      return ui::VelkIcon::kApp;
    case FileOperation::kOpenedForWrite:
    case FileOperation::kCreated:
    case FileOperation::kWrote:
    case FileOperation::kModified:
      break;
  }
  return ui::VelkIcon::kChecklist;
}

std::string fileActivityLine(const FileActivity& activity) {
  return title(activity.operation) + " · " +
         localizedText(activity.timestamp, DateStyle::kOmitted, TimeStyle::kStandard);
}

bool showsLocationNote(std::span<const NetworkFlow> flows) {
  return std::any_of(flows.begin(), flows.end(),
                     [](const NetworkFlow& f) { return f.destination.geolocation.has_value(); });
}

}  // namespace velk::app::screens
