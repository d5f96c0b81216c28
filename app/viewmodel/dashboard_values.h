#pragma once

// What the dashboard state is built from, apart from the state itself: the settings keys it
// reads and writes, the properties it publishes, and the pure rules that turn a status, the
// stored settings, the launch arguments or a snapshot's lists into what it shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/collection_setup.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel {

// Defaults keys this state reads and writes.
inline constexpr const char* kCollectionPausedByUserKey = "collectionPausedByUser";
inline constexpr const char* kDatabaseLimitKey = "databaseLimitMB";
inline constexpr const char* kLocationAutoUpdateKey = "ipLocationAutoUpdate";
inline constexpr const char* kLocationLastCheckedKey = "ipLocationLastChecked";
// The launch argument that starts collection whatever the stored pause flag says.
inline constexpr const char* kStartMonitoringArgument = "--start-monitoring";
inline constexpr int64_t kDefaultStorageLimitMB = 50;
// Above this many cached locations only those of current destinations are kept.
inline constexpr size_t kGeolocationCacheBound = 20'000;

// The published properties, in declaration order; the observer is told which one changed.
enum class DashboardProperty {
  kFlows,
  kFileActivities,
  kFileNetworkCorrelations,
  kFindings,
  kCoreCapabilities,
  kRules,
  kRuleUpdateError,
  kBlockedPrograms,
  kEnforcementActive,
  kBlockUpdateError,
  kBlockedFlowReport,
  kTrustedBehaviors,
  kTrustUpdateError,
  kIngestDiagnostics,
  kDroppedFlowEvents,
  kStorageStatus,
  kStorageLimit,
  kStorageLimitError,
  kCoreFailure,
  kIsMonitoring,
  kMonitoringStatus,
  kSetupPhase,
  kLocationDatabase,
  kLocationData,
  kLocationUpdate,
  kLocationAutoUpdate,
  kLocationLastChecked,
  kSelectedSection,
  kPresentedFindingID,
  kSelectedApplicationID,
  kAlertBanner,
  kNotificationsAllowed,
  kApplicationSummaries,
  // The presented finding's connections, prepared off the main thread.
  kPresentedFindingFlows,
  kFlowIntakeBacklog,
};

// The phase of the set-up checklist for a status: the one in the same position, and nothing
// for `unavailable`, which leaves the phase as it was.
std::optional<CollectionSetupPhase> setupPhaseFor(const MonitoringStatus& status);

// The stored storage limit: the integer under "databaseLimitMB" when it is 20, 50, 100, 200 or
// 500, otherwise 50.
int64_t storedDatabaseLimitMB(const platform::Settings& defaults);

// True when one launch argument equals "--start-monitoring" exactly.
bool startMonitoringRequested(const std::vector<std::string>& arguments);

// The sorted block list of a snapshot's blocked programs (UTF-8 byte order).
std::vector<std::string> sortedBlockList(const std::vector<BlockedProgram>& programs);

// The rules as the dashboard shows them: a skipped rule keeps only the missing capabilities
// that are not ignored, and goes when none remain.
std::vector<DetectionRule> visibleRules(const std::vector<DetectionRule>& rules);

}  // namespace velk::app::viewmodel
