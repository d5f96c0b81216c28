#pragma once

// The one state object of the interface: the dashboard's published state, starting and
// pausing collection, the refresh of the core's snapshot, the common handling of core results,
// applying a snapshot to the state, the handlers the filter client and the inventory scheduler
// call, and the block list handed to the filter. It also composes the services it owns.
//
// Everything runs on the main executor. Every closure handed to a service holds the view model
// weakly and does nothing once it is gone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/core_error.h"
#include "app/collection/real_network_flow_provider.h"
#include "app/model/collection_setup.h"
#include "app/model/core_status.h"
#include "app/model/file_activity.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/model/network_flow.h"
#include "app/ui/frame.h"
#include "app/viewmodel/dashboard_services.h"
#include "platform/exec/executor.h"
#include "platform/log/logger.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel {

using ui::DashboardSection;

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
};

// The offline location databases: opening at first; missing, available or failed with a text.
struct LocationDatabaseState {
  enum class Kind { kOpening, kAvailable, kMissing, kFailed };
  Kind kind = Kind::kOpening;
  std::string text;  // only for kFailed
  friend bool operator==(const LocationDatabaseState&, const LocationDatabaseState&) = default;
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

class DashboardViewModel final : public std::enable_shared_from_this<DashboardViewModel>,
                                 public ui::DashboardFrameModel {
 public:
  struct Dependencies {
    platform::Executor* main = nullptr;      // required
    platform::Settings* defaults = nullptr;  // required; outlives the view model
    Device device;
    std::shared_ptr<collection::NetworkFlowProviding> provider;  // required
    // The core, or the description of why it could not be made (exactly one of the two).
    std::shared_ptr<DashboardCore> core;
    std::optional<std::string> coreInitializationError;
    std::shared_ptr<InventoryScheduling> inventory;  // required
    std::shared_ptr<AiCoordinating> ai;              // unset: not configured
    // Whether the application runs from its install prefix (the "Applications folder" rule).
    std::function<bool()> installedInApplications;
  };

  // Creates the state with its initial values, sends a stored storage limit other than 50 to
  // the core, settles the location databases and wires the provider's enforcement callbacks.
  // Nothing is collected yet.
  static std::shared_ptr<DashboardViewModel> create(Dependencies dependencies);
  ~DashboardViewModel() override;

  using Observer = std::function<void(DashboardProperty)>;
  // Called after a published property took a different value; one observer.
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // Operations.
  void refreshSnapshot();
  void autoStartMonitoring(bool requested);
  void startMonitoring() override;
  void stopMonitoring() override;
  void handleCoreResult(const Result<CoreSnapshotProjection>& result, bool stopOnFailure);
  void apply(const CoreSnapshotProjection& projection);
  void ingestFlow(const NetworkFlow& flow);
  void ingestObservation(const std::string& bytes);
  // The inventory sink; callable from any thread.
  void ingestHostInventory(const std::string& bytes);
  void monitoringStatusChanged(const MonitoringStatus& status);
  void setStorageLimit(int64_t megabytes);
  void openLocationDatabases();

  // Published state.
  const std::vector<NetworkFlow>& flows() const { return flows_; }
  const std::vector<FileActivity>& fileActivities() const { return fileActivities_; }
  const std::vector<FileNetworkCorrelation>& fileNetworkCorrelations() const {
    return fileNetworkCorrelations_;
  }
  const std::vector<SecurityFinding>& findings() const { return findings_; }
  const CoreCapabilitySummary& coreCapabilities() const { return coreCapabilities_; }
  const std::vector<DetectionRule>& rules() const { return rules_; }
  const std::optional<std::string>& ruleUpdateError() const { return ruleUpdateError_; }
  const std::vector<BlockedProgram>& blockedPrograms() const { return blockedPrograms_; }
  bool enforcementActive() const { return enforcementActive_; }
  const std::optional<std::string>& blockUpdateError() const { return blockUpdateError_; }
  const std::optional<BlockedFlowReport>& blockedFlowReport() const { return blockedFlowReport_; }
  const std::vector<TrustedBehavior>& trustedBehaviors() const { return trustedBehaviors_; }
  const std::optional<std::string>& trustUpdateError() const { return trustUpdateError_; }
  const IngestDiagnostics& ingestDiagnostics() const { return ingestDiagnostics_; }
  int64_t droppedFlowEvents() const { return droppedFlowEvents_; }
  const std::optional<StorageStatus>& storageStatus() const { return storageStatus_; }
  int64_t storageLimit() const { return storageLimit_; }
  const std::optional<std::string>& storageLimitError() const { return storageLimitError_; }
  const std::optional<std::string>& coreFailure() const { return coreFailure_; }
  bool isMonitoring() const { return isMonitoring_; }
  MonitoringStatus monitoringStatus() const override { return monitoringStatus_; }
  CollectionSetupPhase setupPhase() const { return setupPhase_; }
  const LocationDatabaseState& locationDatabase() const { return locationDatabase_; }
  bool locationAutoUpdate() const { return locationAutoUpdate_; }
  const std::optional<platform::SettingDate>& locationLastChecked() const {
    return locationLastChecked_;
  }
  DashboardSection selectedSection() const override { return selectedSection_; }
  const std::optional<std::string>& presentedFindingID() const { return presentedFindingID_; }
  const std::optional<std::string>& selectedApplicationID() const { return selectedApplicationID_; }
  const std::optional<SecurityFinding>& alertBanner() const { return alertBanner_; }
  const std::optional<bool>& notificationsAllowed() const { return notificationsAllowed_; }

  // Other members worth reading.
  const Device& device() const { return device_; }
  bool hasCore() const { return core_ != nullptr; }
  const std::optional<std::string>& coreInitializationError() const {
    return coreInitializationError_;
  }
  const std::optional<std::vector<std::string>>& sentBlockList() const { return sentBlockList_; }
  const AiCoordinating& ai() const { return *ai_; }
  // The set-up checklist for the current phase and status.
  std::vector<CollectionSetupStep> setupSteps() const;

  // The dashboard frame's view (ui::DashboardFrameModel).
  void setSelectedSection(DashboardSection section) override;
  std::optional<std::string> alertBannerFindingID() const override;
  void setPresentedFindingID(std::optional<std::string> id) override;
  bool hasPresentedFinding() const override;
  void dismissAlertBanner() override;

 private:
  explicit DashboardViewModel(Dependencies dependencies);
  void wireProviderCallbacks();
  void setMonitoringStatus(MonitoringStatus status);
  std::string missingCoreText() const;
  // Runs `work` with the view model while it still exists.
  std::function<void(Result<CoreSnapshotProjection>)> resultHandler(bool stopOnFailure);
  template <class T>
  void publish(T& field, T value, DashboardProperty property);
  void notify(DashboardProperty property);

  Dependencies deps_;
  Observer observer_;

  std::vector<NetworkFlow> flows_;
  std::vector<FileActivity> fileActivities_;
  std::vector<FileNetworkCorrelation> fileNetworkCorrelations_;
  std::vector<SecurityFinding> findings_;
  CoreCapabilitySummary coreCapabilities_;
  std::vector<DetectionRule> rules_;
  std::optional<std::string> ruleUpdateError_;
  std::vector<BlockedProgram> blockedPrograms_;
  bool enforcementActive_ = false;
  std::optional<std::string> blockUpdateError_;
  std::optional<BlockedFlowReport> blockedFlowReport_;
  std::vector<TrustedBehavior> trustedBehaviors_;
  std::optional<std::string> trustUpdateError_;
  IngestDiagnostics ingestDiagnostics_;
  int64_t droppedFlowEvents_ = 0;
  std::optional<StorageStatus> storageStatus_;
  int64_t storageLimit_ = kDefaultStorageLimitMB;
  std::optional<std::string> storageLimitError_;
  std::optional<std::string> coreFailure_;
  bool isMonitoring_ = false;
  MonitoringStatus monitoringStatus_ = MonitoringStatus::of(MonitoringStatus::Kind::kStopped);
  CollectionSetupPhase setupPhase_ = CollectionSetupPhase::kStopped;
  LocationDatabaseState locationDatabase_;
  bool locationAutoUpdate_ = true;
  std::optional<platform::SettingDate> locationLastChecked_;
  DashboardSection selectedSection_ = DashboardSection::kOverview;
  std::optional<std::string> presentedFindingID_;
  std::optional<std::string> selectedApplicationID_;
  std::optional<SecurityFinding> alertBanner_;
  std::optional<bool> notificationsAllowed_;

  Device device_;
  std::shared_ptr<collection::NetworkFlowProviding> provider_;
  std::shared_ptr<DashboardCore> core_;
  std::shared_ptr<AiCoordinating> ai_;
  std::optional<std::string> coreInitializationError_;
  std::shared_ptr<InventoryScheduling> hostInventory_;
  platform::Logger logger_{"org.velk", "Dashboard"};
  std::map<std::string, IPGeolocation> geolocationsByIPAddress_;
  std::set<std::string> requestedIPAddresses_;
  std::optional<std::vector<std::string>> sentBlockList_;
};

}  // namespace velk::app::viewmodel
