#pragma once

// What the screens read of the dashboard state and what they ask of it. The application's
// dashboard state is one; the QML tests hand in a fake. Everything is called on the main
// thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/collection_setup.h"
#include "app/model/core_status.h"
#include "app/model/file_activity.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/model/network_flow.h"
#include "app/screens/connections/connections.h"
#include "app/services/application_summary.h"
#include "app/ui/frame.h"

namespace velk::app::screens {

class ScreensHost {
 public:
  virtual ~ScreensHost() = default;

  // Published state.
  virtual const std::vector<NetworkFlow>& flows() const = 0;
  // The same flows as one list no one changes any more, to hand to a worker. This default
  // copies them at each call; a host that keeps one shares it until its flows change.
  virtual std::shared_ptr<const std::vector<NetworkFlow>> sharedFlows() const {
    return std::make_shared<const std::vector<NetworkFlow>>(flows());
  }
  // One program's flows, in the order of flows(). This default walks every flow at each call;
  // a host that prepares them off the main thread hands out its prepared list.
  virtual std::shared_ptr<const std::vector<NetworkFlow>> applicationFlows(
      const ApplicationIdentity& application) const {
    return std::make_shared<const std::vector<NetworkFlow>>(
        services::flowsFor(application, flows()));
  }
  virtual const std::vector<SecurityFinding>& findings() const = 0;
  // The same findings as one list no one changes any more; as sharedFlows(), this default
  // copies them at each call.
  virtual std::shared_ptr<const std::vector<SecurityFinding>> sharedFindings() const {
    return std::make_shared<const std::vector<SecurityFinding>>(findings());
  }
  virtual const std::vector<FileActivity>& fileActivities() const = 0;
  virtual const std::vector<FileNetworkCorrelation>& fileNetworkCorrelations() const = 0;
  virtual const std::vector<services::ApplicationSummary>& applicationSummaries() const = 0;
  virtual const std::vector<BlockedProgram>& blockedPrograms() const = 0;
  virtual const std::vector<TrustedBehavior>& trustedBehaviors() const = 0;
  virtual const std::optional<BlockedFlowReport>& blockedFlowReport() const = 0;
  virtual const std::optional<std::string>& blockUpdateError() const = 0;
  virtual const std::optional<std::string>& trustUpdateError() const = 0;
  virtual EnforcementState enforcementState() const = 0;
  virtual LocationDatabaseStatus locationDatabaseStatus() const = 0;
  virtual MonitoringStatus monitoringStatus() const = 0;
  virtual std::vector<CollectionSetupStep> setupSteps() const = 0;
  virtual const std::optional<std::string>& selectedApplicationID() const = 0;
  // Findings screen, finding sheet and alert banner: what is collected, the finding the sheet
  // shows (while its id names one of the findings) and the finding the banner announces.
  virtual const CoreCapabilitySummary& coreCapabilities() const = 0;
  virtual std::optional<SecurityFinding> presentedFinding() const = 0;
  // The presented finding's connections among flows(), in their order, or null while they are
  // being prepared. This default walks every flow at each call; a host that prepares them off
  // the main thread, with its other summaries, hands out its prepared list.
  virtual std::shared_ptr<const std::vector<NetworkFlow>> presentedFindingFlows() const {
    const std::optional<SecurityFinding> finding = presentedFinding();
    if (!finding) return nullptr;
    return std::make_shared<const std::vector<NetworkFlow>>(
        services::relatedFlows(*finding, flows()));
  }
  virtual const std::optional<SecurityFinding>& alertBanner() const = 0;

  // Writes and operations; their results come back as published state.
  virtual void setSelectedApplicationID(std::optional<std::string> id) = 0;
  virtual void setSelectedSection(ui::DashboardSection section) = 0;
  virtual void setPresentedFindingID(std::optional<std::string> id) = 0;
  virtual void setBlocked(const std::string& executable_path, bool blocked,
                          std::optional<std::string> rule_id) = 0;
  virtual void setTrust(const std::string& rule_id, const TrustSubject& subject, bool trusted) = 0;
  virtual void trustFindings(const std::vector<SecurityFinding>& findings) = 0;
  virtual void startMonitoring() = 0;

  // --- Rules and overview screens ---
  // The rules as the dashboard shows them and the error of the last rule change.
  virtual const std::vector<DetectionRule>& rules() const = 0;
  virtual const std::optional<std::string>& ruleUpdateError() const = 0;
  // Sends one rule's whole setting to the core; its snapshot (or error) comes back as state.
  virtual void updateRuleSetting(const std::string& ruleID, bool enabled,
                                 std::optional<RiskLevel> severityOverride, bool autoBlock) = 0;
  // What the overview reads besides the lists above.
  virtual const std::optional<std::string>& coreFailure() const = 0;
  virtual const Device& device() const = 0;
  virtual const std::optional<StorageStatus>& storageStatus() const = 0;
  virtual int64_t storageLimit() const = 0;
  virtual const std::optional<std::string>& storageLimitError() const = 0;
  virtual const IngestDiagnostics& ingestDiagnostics() const = 0;
  virtual int64_t droppedFlowEvents() const = 0;
  // How far the flow intake is behind the filter while it is; 0 otherwise.
  virtual int64_t flowIntakeLagMs() const { return 0; }
  virtual int64_t flowIntakeWaitingEvents() const { return 0; }

  // True when the block list holds exactly this path.
  bool isBlocked(const std::string& executable_path) const {
    for (const BlockedProgram& program : blockedPrograms()) {
      if (program.executablePath == executable_path) return true;
    }
    return false;
  }
};

}  // namespace velk::app::screens
