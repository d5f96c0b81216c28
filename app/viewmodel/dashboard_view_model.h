#pragma once

// The one state object of the interface: the dashboard's published state, starting and
// pausing collection, the refresh of the core's snapshot, the common handling of core results,
// applying a snapshot to the state, the handlers the filter client and the inventory scheduler
// call, and the block list handed to the filter, the application summaries and the offline
// location databases with their update check. It holds no wiring of its own: the dashboard's
// composition (dashboard_composition.h) makes the decisions, the finding alerts with
// the in-window banner, the destination geolocation worker and the host-inventory sink over the
// hosts the state exposes, and hands them to it.
//
// Everything runs on the main executor. Every closure handed to a service holds the view model
// weakly and does nothing once it is gone.
//
// What the screens use, through their host over it (app/screens/dashboard_host.h; the state
// knows no screen): plain C++, main thread only; observe changes with setObserver.
//   reading      every published getter below (flows() .. applicationSummaries()),
//                presentedFinding(), enforcementState(), isBlocked(path), setupSteps()
//   collection   startMonitoring(), stopMonitoring()
//   blocking     setBlocked(path, blocked, ruleID); lifting a block is setBlocked(path, false)
//   approvals    setTrust(ruleID, subject, trusted) for one behaviour (false withdraws it),
//                trustFindings(findings) for a batch; the decisions list is
//                blockedPrograms() and trustedBehaviors()
//   rules        updateRuleSetting(ruleID, enabled, severityOverride, autoBlock)
//   settings     setStorageLimit(MB), clearLocalData(), setLocationAutoUpdate(on),
//                checkForLocationDatabaseUpdate(), alertCenter() (minimum level, test alert)
//   selection    setSelectedSection, setPresentedFindingID, setSelectedApplicationID
//   banner       alertBanner(), dismissAlertBanner()
// Each failed decision publishes its own error text (blockUpdateError, trustUpdateError,
// ruleUpdateError, storageLimitError) until the next success of the same kind.

#include <QLocale>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/core_error.h"
#include "app/collection/real_network_flow_provider.h"
#include "app/model/collection_setup.h"
#include "app/model/core_status.h"
#include "app/model/dashboard_section.h"
#include "app/model/file_activity.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/model/network_flow.h"
#include "app/services/alert_banner.h"
#include "app/services/application_summary.h"
#include "app/services/decisions.h"
#include "app/services/finding_alert_center.h"
#include "app/services/geolocation_worker.h"
#include "app/services/host_inventory_sink.h"
#include "app/viewmodel/dashboard_services.h"
#include "app/viewmodel/dashboard_values.h"
#include "app/viewmodel/location_database_state.h"
#include "platform/exec/executor.h"
#include "platform/log/logger.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel {

class DashboardViewModel final : public std::enable_shared_from_this<DashboardViewModel> {
 public:
  struct Dependencies {
    platform::Executor* main = nullptr;      // required; its clock is the view model's clock
    platform::Settings* defaults = nullptr;  // required; outlives the view model
    Device device;
    std::shared_ptr<collection::NetworkFlowProviding> provider;  // required
    // The core, or the description of why it could not be made (exactly one of the two).
    std::shared_ptr<DashboardCore> core;
    std::optional<std::string> coreInitializationError;
    std::shared_ptr<InventoryScheduling> inventory;  // required
    // For the services the composition makes: what clearing the history asks of the AI layer
    // (unset: clearing touches no AI state), and the desktop's notification service (unset:
    // none, so notifications count as denied).
    services::AiClearing* aiClearing = nullptr;
    std::shared_ptr<services::NotificationCenter> notifications;
    // Whether the application runs from its install prefix (the "Applications folder" rule).
    std::function<bool()> installedInApplications;
    // The location-database updater (unset: none, when there is no data folder) and where its
    // slow calls run (unset: the main executor).
    std::shared_ptr<LocationUpdating> locationUpdater;
    platform::Executor* locationWork = nullptr;
    // The locale whose collation orders the application summaries by name.
    QLocale summaryLocale;
    // Where the application summaries are computed from each snapshot, a pass over every
    // flow and a sort; their rows come back through `main`, and only the newest are published.
    // Unset: at once, in place.
    platform::Executor* summaryWork = nullptr;
    // Where each snapshot's flows get their known locations, are compared with the published
    // ones and yield the destinations still to locate; the finished list comes back through
    // `main`, and only the newest is published. Unset: at once, in place.
    platform::Executor* flowWork = nullptr;
  };

  // The services the state calls, made by the composition over the hosts below; the state owns
  // them from attachServices on. Every member is set.
  struct Services {
    // Declared first: the alert centre holds it, so it goes last.
    std::shared_ptr<services::NotificationCenter> notifications;
    std::unique_ptr<services::Decisions> decisions;
    std::unique_ptr<services::FindingAlertCenter> alertCenter;
    std::unique_ptr<services::AlertBanner> banner;
    std::unique_ptr<services::GeolocationWorker> geolocation;
    std::unique_ptr<services::HostInventorySink> inventorySink;
  };

  // Creates the state with its initial values and the hosts its services write through; it
  // has no services yet. Only the composition calls this (composeDashboard).
  static std::shared_ptr<DashboardViewModel> create(Dependencies dependencies);
  ~DashboardViewModel();

  // What the services write back through; they live as long as the state.
  services::DecisionHost& decisionHost();
  services::AlertBannerHost& alertBannerHost();
  services::GeolocationHost& geolocationHost();
  // Takes the services, once and before any other call; then sends a stored storage limit
  // other than 50 to the core, starts opening the location databases and wires the provider's
  // callbacks. Nothing is collected yet.
  void attachServices(Services services);

  using Observer = std::function<void(DashboardProperty)>;
  // Called after a published property took a different value; one observer.
  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // Collection and snapshots.
  void refreshSnapshot();
  void autoStartMonitoring(bool requested);
  void startMonitoring();
  void stopMonitoring();
  void handleCoreResult(const Result<CoreSnapshotProjection>& result, bool stopOnFailure);
  // By value: a snapshot handed over by move is published without copying its lists.
  void apply(CoreSnapshotProjection projection);
  void ingestFlow(const NetworkFlow& flow);
  // A drained batch of flows in one ingest; `taken` runs once the core has taken them (at once
  // without a core), so that the intake drains its next batch.
  void ingestFlows(std::vector<NetworkFlow> flows, std::function<void()> taken);
  void ingestObservation(const std::string& bytes);
  // The inventory sink; callable from any thread.
  void ingestHostInventory(const std::string& bytes);
  void monitoringStatusChanged(const MonitoringStatus& status);

  // Decisions and settings.
  bool isBlocked(const std::string& executablePath) const;
  void setBlocked(const std::string& executablePath, bool blocked,
                  std::optional<std::string> ruleID = std::nullopt);
  void setTrust(const std::string& ruleID, const TrustSubject& subject, bool trusted);
  void trustFindings(const std::vector<SecurityFinding>& findings);
  void updateRuleSetting(const std::string& ruleID, bool enabled,
                         std::optional<RiskLevel> severityOverride, bool autoBlock);
  void handleRuleUpdateResult(const Result<CoreSnapshotProjection>& result);
  void setStorageLimit(int64_t megabytes);
  void clearLocalData();
  EnforcementState enforcementState() const;

  // Location databases.
  void openLocationDatabases();
  void setLocationAutoUpdate(bool on);
  void checkForLocationDatabaseUpdate();
  bool automaticLocationUpdatesRunning() const { return automaticLocationUpdates_.has_value(); }

  // Alerts: the findings of one snapshot that are new or escalated.
  void raiseAlerts(const std::vector<SecurityFinding>& alerts);
  void openAlertedFinding(const std::string& findingID);
  services::FindingAlertCenter& alertCenter() { return *alertCenter_; }

  // Published state.
  const std::vector<NetworkFlow>& flows() const { return *flows_; }
  // The published list itself: it is replaced, never changed, so workers share it as it is.
  std::shared_ptr<const std::vector<NetworkFlow>> sharedFlows() const { return flows_; }
  // From the same summary pass as applicationSummaries(): prepared on the summaries' worker
  // when there is one; empty for a program that pass did not see.
  std::shared_ptr<const std::vector<NetworkFlow>> applicationFlows(
      const ApplicationIdentity& application) const;
  const std::vector<FileActivity>& fileActivities() const { return fileActivities_; }
  const std::vector<FileNetworkCorrelation>& fileNetworkCorrelations() const {
    return fileNetworkCorrelations_;
  }
  const std::vector<SecurityFinding>& findings() const { return *findings_; }
  std::shared_ptr<const std::vector<SecurityFinding>> sharedFindings() const { return findings_; }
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
  // How far the flow intake is behind the filter while it is (all zero otherwise).
  const collection::FlowIntakeBacklog& flowIntakeBacklog() const { return flowIntakeBacklog_; }
  int64_t flowIntakeLagMs() const { return flowIntakeBacklog_.lagMs; }
  int64_t flowIntakeWaitingEvents() const { return flowIntakeBacklog_.waitingEvents; }
  const std::optional<StorageStatus>& storageStatus() const { return storageStatus_; }
  int64_t storageLimit() const { return storageLimit_; }
  const std::optional<std::string>& storageLimitError() const { return storageLimitError_; }
  const std::optional<std::string>& coreFailure() const { return coreFailure_; }
  bool isMonitoring() const { return isMonitoring_; }
  MonitoringStatus monitoringStatus() const { return monitoringStatus_; }
  CollectionSetupPhase setupPhase() const { return setupPhase_; }
  const LocationDatabaseState& locationDatabase() const { return locationDatabase_; }
  const std::optional<services::LocationDatabaseFiles>& locationData() const {
    return locationData_;
  }
  const LocationUpdateStatus& locationUpdate() const { return locationUpdate_; }
  bool locationAutoUpdate() const { return locationAutoUpdate_; }
  const std::optional<platform::SettingDate>& locationLastChecked() const {
    return locationLastChecked_;
  }
  DashboardSection selectedSection() const { return selectedSection_; }
  const std::optional<std::string>& presentedFindingID() const { return presentedFindingID_; }
  const std::optional<std::string>& selectedApplicationID() const { return selectedApplicationID_; }
  const std::optional<SecurityFinding>& alertBanner() const { return alertBanner_; }
  const std::optional<bool>& notificationsAllowed() const { return notificationsAllowed_; }
  // The last state the desktop reported, with its cause; nothing before the first answer.
  const std::optional<services::NotificationAuthorization>& notificationAuthorization() const {
    return notificationAuthorization_;
  }
  const std::vector<services::ApplicationSummary>& applicationSummaries() const {
    return applicationSummaries_;
  }

  // Other members worth reading.
  const Device& device() const { return device_; }
  bool hasCore() const { return core_ != nullptr; }
  const std::optional<std::string>& coreInitializationError() const {
    return coreInitializationError_;
  }
  const std::optional<std::vector<std::string>>& sentBlockList() const { return sentBlockList_; }
  const services::GeolocationWorker& geolocationWorker() const { return *geolocation_; }
  // The set-up checklist for the current phase and status.
  std::vector<CollectionSetupStep> setupSteps() const;
  // The finding of presentedFindingID while it is among the findings.
  std::optional<SecurityFinding> presentedFinding() const;
  // The presented finding's connections among the flows, prepared on the summaries' worker
  // with the other summaries; null until the pass for the finding as it is now has answered.
  std::shared_ptr<const std::vector<NetworkFlow>> presentedFindingFlows() const;

  // Selection, and what the dashboard frame shows of it.
  void setSelectedSection(DashboardSection section);
  void setSelectedApplicationID(std::optional<std::string> id);
  std::optional<std::string> alertBannerFindingID() const;
  void setPresentedFindingID(std::optional<std::string> id);
  bool hasPresentedFinding() const;
  void dismissAlertBanner();

 private:
  class Hosts;
  explicit DashboardViewModel(Dependencies dependencies);
  void wireProviderCallbacks();
  void setMonitoringStatus(MonitoringStatus status);
  std::string missingCoreText() const;
  // Runs `work` with the view model while it still exists.
  std::function<void(Result<CoreSnapshotProjection>)> resultHandler(bool stopOnFailure);
  // Writes a published property and tells the observer, only when the value changed.
  template <class T>
  void publish(T& field, T value, DashboardProperty property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
  }
  void notify(DashboardProperty property);
  // publish() for the flows: a new list only when they differ.
  bool publishFlows(std::vector<NetworkFlow> flows);
  // The same for the findings.
  bool publishFindings(std::vector<SecurityFinding> findings);
  void recomputeSummaries();
  // Prepares presentedFindingFlows() for the presented finding and the flows as they are now,
  // unless it is prepared for them already.
  void preparePresentedFlows();
  void clearPublishedLists();
  void requestGeolocationsForFlows();
  // The snapshot's flows through the known-location pass on the flows' worker.
  void prepareFlows(std::shared_ptr<const std::vector<NetworkFlow>> snapshot);
  // Location databases.
  void finishOpeningLocationDatabases(const Result<Nothing>& result,
                                      const services::LocationDatabaseFiles& files,
                                      bool afterUpdate, std::function<void()> then);
  void openFiles(const services::LocationDatabaseFiles& files, bool afterUpdate,
                 std::function<void()> then);
  void startAutomaticLocationUpdates();
  void automaticLocationPass();
  void finishLocationCheck(const Result<LocationUpdating::Outcome>& result);
  platform::Executor& locationWork() {
    return deps_.locationWork ? *deps_.locationWork : *deps_.main;
  }

  Dependencies deps_;
  Observer observer_;

  // Replaced as a whole whenever the flows change.
  std::shared_ptr<const std::vector<NetworkFlow>> flows_ =
      std::make_shared<const std::vector<NetworkFlow>>();
  std::vector<FileActivity> fileActivities_;
  std::vector<FileNetworkCorrelation> fileNetworkCorrelations_;
  // Replaced as a whole whenever the findings change, so workers and screens share it.
  std::shared_ptr<const std::vector<SecurityFinding>> findings_ =
      std::make_shared<const std::vector<SecurityFinding>>();
  CoreCapabilitySummary coreCapabilities_;
  std::vector<DetectionRule> rules_;
  std::optional<std::string> ruleUpdateError_;
  std::vector<BlockedProgram> blockedPrograms_;
  bool enforcementActive_ = false;
  bool openFlowsHandedToIntake_ = false;
  std::optional<std::string> blockUpdateError_;
  std::optional<BlockedFlowReport> blockedFlowReport_;
  std::vector<TrustedBehavior> trustedBehaviors_;
  std::optional<std::string> trustUpdateError_;
  IngestDiagnostics ingestDiagnostics_;
  int64_t droppedFlowEvents_ = 0;
  collection::FlowIntakeBacklog flowIntakeBacklog_;
  std::optional<StorageStatus> storageStatus_;
  int64_t storageLimit_ = kDefaultStorageLimitMB;
  std::optional<std::string> storageLimitError_;
  std::optional<std::string> coreFailure_;
  bool isMonitoring_ = false;
  MonitoringStatus monitoringStatus_ = MonitoringStatus::of(MonitoringStatus::Kind::kStopped);
  CollectionSetupPhase setupPhase_ = CollectionSetupPhase::kStopped;
  LocationDatabaseState locationDatabase_;
  std::optional<services::LocationDatabaseFiles> locationData_;
  LocationUpdateStatus locationUpdate_;
  bool locationAutoUpdate_ = true;
  std::optional<platform::SettingDate> locationLastChecked_;
  DashboardSection selectedSection_ = DashboardSection::kOverview;
  // A finding's program leaves the snapshot's programs when it exits; the finding then names
  // no program. It keeps the program it named before instead, so its sheet, card and banner
  // go on naming the program whose path its block section shows.
  static void keepKnownApplications(std::vector<SecurityFinding>& findings,
                                    const std::vector<SecurityFinding>& previous);
  std::optional<std::string> presentedFindingID_;
  // The decision errors made from values, made again when the language changes.
  std::map<services::DecisionError, std::function<std::string()>> errorTexts_;
  // The core's last failure and its text as last made, to make again in a new language.
  std::optional<ClientError> coreFailureError_;
  std::string coreFailureText_;
  void remakeErrorTexts();
  // An earlier start of collection in this run got past the filter step (see setupSteps()).
  bool filterStarted_ = false;
  std::optional<std::string> selectedApplicationID_;
  std::optional<SecurityFinding> alertBanner_;
  std::optional<bool> notificationsAllowed_;
  std::optional<services::NotificationAuthorization> notificationAuthorization_;

  Device device_;
  std::shared_ptr<collection::NetworkFlowProviding> provider_;
  std::shared_ptr<DashboardCore> core_;
  std::optional<std::string> coreInitializationError_;
  std::shared_ptr<InventoryScheduling> hostInventory_;
  std::shared_ptr<services::NotificationCenter> notifications_;
  std::shared_ptr<LocationUpdating> locationUpdater_;
  platform::Logger logger_{"org.velk", "Dashboard"};
  std::optional<platform::DelayedItem> automaticLocationUpdates_;
  std::optional<std::vector<std::string>> sentBlockList_;
  services::SummaryOrder summaryOrder_;

  // The hosts, made with the state; the services, handed over by the composition.
  std::unique_ptr<Hosts> hosts_;
  // After the hosts and the error texts, so it ends before them: the language setting's
  // observation (see remakeErrorTexts()).
  std::shared_ptr<void> languageObservation_;
  std::unique_ptr<services::Decisions> decisions_;
  std::unique_ptr<services::FindingAlertCenter> alertCenter_;
  std::unique_ptr<services::AlertBanner> banner_;
  std::unique_ptr<services::GeolocationWorker> geolocation_;
  std::unique_ptr<services::HostInventorySink> inventorySink_;

  std::vector<services::ApplicationSummary> applicationSummaries_;
  // The next summary pass keeps no program for having been listed before (data cleared).
  bool forgetRetained_ = false;
  // The newest summary pass asked for.
  uint64_t summaryGeneration_ = 0;
  // presentedFindingFlows() and what it was prepared for.
  struct PresentedFlows {
    std::string findingID;
    std::vector<Uuid> connectionIDs;
    std::shared_ptr<const std::vector<NetworkFlow>> base;
    std::shared_ptr<const std::vector<NetworkFlow>> related;
  };
  std::optional<PresentedFlows> presentedFlows_;
  uint64_t presentedFlowsGeneration_ = 0;
  // The newest flow pass asked for; clearing the lists abandons the one under way.
  uint64_t flowGeneration_ = 0;
  // Each program's flows, published with the summaries of the same pass.
  std::shared_ptr<const services::ApplicationFlowIndex> applicationFlows_ =
      std::make_shared<const services::ApplicationFlowIndex>();
};

}  // namespace velk::app::viewmodel
