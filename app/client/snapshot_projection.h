#pragma once

// The core's snapshot turned, in one pass, into the application's own model values: every
// identifier used as a key is checked, schema numbers map onto model enumerations with fixed
// defaults, evidence becomes readable lines and findings, rules and approvals get their texts.
// A pure function of the message and of the interface language in force.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/client/result.h"
#include "app/model/core_status.h"
#include "app/model/file_activity.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/model/network_flow.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app {

struct CoreSnapshotProjection {
  std::vector<NetworkFlow> flows;
  std::vector<FileActivity> fileActivities;
  std::vector<FileNetworkCorrelation> correlations;
  std::vector<SecurityFinding> findings;
  CoreCapabilitySummary capabilities;
  bool monitoringPaused = false;
  std::vector<DetectionRule> rules;
  std::vector<BlockedProgram> blockedPrograms;
  std::vector<TrustedBehavior> trustedBehaviors;
  IngestDiagnostics ingestDiagnostics;
  std::optional<StorageStatus> storage;

  friend bool operator==(const CoreSnapshotProjection&, const CoreSnapshotProjection&) = default;
};

// The whole projection. Fails with an invalid snapshot naming the first identifier that is
// not a UUID, checked in the order flows, correlations (flow id, then file event ids), file
// activities, findings; nothing partial is returned.
Result<CoreSnapshotProjection> projectSnapshot(const velk::v1::SnapshotResponse& response);

// Programs seen in the flows, by ApplicationIdentity::id(); a later flow replaces an earlier.
using ApplicationIndex = std::unordered_map<std::string, ApplicationIdentity>;

// The member conversions, each from one schema message.
Result<NetworkFlow> networkFlowFromSnapshot(const velk::v1::NetworkFlow& flow);
ApplicationIdentity applicationIdentityFromSnapshot(const velk::v1::ApplicationIdentity& identity,
                                                    int quality);
Destination destinationFromSnapshot(const velk::v1::Destination& destination);
DestinationContext destinationContextFromSnapshot(const velk::v1::DestinationContext& context);
Result<FileNetworkCorrelation> correlationFromSnapshot(
    const velk::v1::FileFlowCorrelation& correlation);
Result<FileActivity> fileActivityFromSnapshot(const velk::v1::FileActivityRecord& record);
Result<SecurityFinding> securityFindingFromSnapshot(
    const velk::v1::SecurityFinding& finding, const ApplicationIndex& applications,
    const std::vector<FileNetworkCorrelation>& correlations);
std::optional<TrustSubject> trustSubjectFromSnapshot(const velk::v1::TrustSubject& subject);
CoreCapabilitySummary capabilitySummaryFromSnapshot(
    const velk::v1::CollectorCapabilities& capabilities);
DetectionRule detectionRuleFromSnapshot(const velk::v1::RuleStatus& rule);
IPGeolocation ipGeolocationFromLocation(std::string_view ip_address,
                                        const velk::v1::IpLocation& location);

// The fixed name of the location data's provider, by its web domain.
std::string_view locationSourceLabel();

}  // namespace velk::app
