#pragma once

// The lower blocks of an application's detail pane: destinations with their frequency, the
// newest connections, related file activity and the location note.

#include <span>
#include <string>
#include <vector>

#include "app/model/file_activity.h"
#include "app/model/network_flow.h"
#include "app/screens/applications/activity.h"
#include "app/ui/velk_icon.h"

namespace velk::app::screens {

inline constexpr size_t kRecentFlowLimit = 12;
inline constexpr size_t kFileActivityLimit = 12;

// The 12 newest flows, newest first; equal timestamps keep their order.
std::vector<NetworkFlow> recentFlows(std::span<const NetworkFlow> flows);

// The entry's newest flow; of equal newest stamps, the earliest in the list. Null when empty.
const NetworkFlow* newestFlow(const DestinationActivity& entry);

struct DestinationRowPresentation {
  std::string host;                     // domain, else address
  std::string address;                  // always the address
  std::optional<std::string> location;  // only with location text
  std::string port;                     // "端口 443"
  std::string count;                    // "3 次"
  std::string rate;                     // "1.5 次/分钟"
};
DestinationRowPresentation destinationRow(const DestinationActivity& entry);

// "最近 24 小时没有这个应用的连接。"
std::string noDestinationsText();

// Whether any correlation lists the activity.
bool isCorrelated(const FileActivity& activity,
                  std::span<const FileNetworkCorrelation> correlations);

ui::VelkIcon fileOperationIcon(FileOperation operation);

// "<operation title> · <time>".
std::string fileActivityLine(const FileActivity& activity);

// Whether the location note is shown: some flow carries a geolocation.
bool showsLocationNote(std::span<const NetworkFlow> flows);

}  // namespace velk::app::screens
