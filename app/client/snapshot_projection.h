#pragma once

// The core's snapshot turned, in one pass, into the application's own model values: every
// identifier used as a key is checked and schema numbers map onto model enumerations with fixed
// defaults. Only values come out: texts (names of unknown programs, evidence lines, the rules'
// words, a correlation's sentence) are made where they are shown, in the language in force
// then. A pure function of the message. This is the one place the core's messages become
// model values.

#include <cstdint>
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

// The schema's numbers as model enumerations. Unknown numbers fall back: transport to tcp,
// direction to outbound, the destination context's three to unspecified, signing to unknown,
// severity to low, file operations to modified.
NetworkTransportProtocol transportFromSchema(int value);
FlowDirection directionFromSchema(int value);
DestinationContext::AddressScope addressScopeFromSchema(int value);
DestinationContext::PortRole portRoleFromSchema(int value);
DestinationContext::Confidence confidenceFromSchema(int value);
SigningStatus signingStatusFromSchema(int value);
RiskLevel riskLevelFromSchema(int value);
FileOperation fileOperationFromSchema(int value);
// From the evidence quality the core reports with a connection (absent when it reports
// none): EXACT is exact; CORRELATED and INFERRED are partial; anything else is partial when
// the identity has a process identifier and unavailable when it has none.
AttributionQuality attributionFromEvidenceQuality(std::optional<int> quality, bool has_process_id);

// The process version of a process instance identifier: the last non-empty piece between
// colons read as a signed decimal integer (optional sign, digits only); 0 when there is no
// such piece, it is not such a number or it does not fit.
int64_t processVersionFromInstanceID(std::string_view process_instance_id);

// The name a program's own facts give it: the display name when present (even empty), else
// the last component of the executable path, else nothing (an empty name, which is shown as
// an unknown process where it is shown).
std::string programName(const std::optional<std::string>& display_name,
                        const std::optional<std::string>& executable_path);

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
// Counters copied, optional Unix-millisecond times and the retention divided by 1,000. A
// snapshot without diagnostics gives `IngestDiagnostics::empty()`.
StorageStatus storageStatusFromMessage(const velk::v1::StorageStatus& message);
IngestDiagnostics ingestDiagnosticsFromMessage(const velk::v1::IngestDiagnostics* message);
IPGeolocation ipGeolocationFromLocation(std::string_view ip_address,
                                        const velk::v1::IpLocation& location);

// The fixed name of the location data's provider, by its web domain.
std::string_view locationSourceLabel();

}  // namespace velk::app
