/*
 * Forwards the calls of three abstract interfaces to one view model, so that callers depend on the
 * interfaces and not on the state. Reads go straight through with nothing cached here, and writes
 * go to the same object, so what a later read returns is decided by the state alone. Two paths
 * differ: settingsState() gathers many values into one snapshot, and the preferences store is
 * handed out directly, beside the state.
 */
#pragma once

// The screens' and the frame's host over the application's dashboard state and its stored
// settings: where the interfaces the screens (ScreensHost, SettingsHost) and the design
// system's frame (ui::DashboardFrameModel) call meet the one state object, which knows none of
// them. The application and the tests that go through the real state make one over it; the
// screens' own tests hand in fakes instead.

#include <memory>

#include "app/screens/screens_host.h"
#include "app/screens/settings/settings_host.h"
#include "app/ui/frame.h"
#include "app/viewmodel/dashboard_view_model.h"

namespace velk::app::screens {

// Where two of the bases declare a virtual function with the same signature, the one override here
// serves both, so a changed signature has to be followed in each base. Because the class is final,
// new behaviour belongs in the state or in another implementation of the interfaces.
class DashboardHost final : public ScreensHost,
                            public SettingsHost,
                            public ui::DashboardFrameModel {
 public:
  // Both must outlive this object.
  DashboardHost(viewmodel::DashboardViewModel& model, platform::Settings& defaults)
      : model_(model), defaults_(defaults) {}

  // Gives mutable access from a const object: the constness of the host does not reach through a
  // reference member. Code that uses this depends on the state's concrete type again.
  viewmodel::DashboardViewModel& model() const { return model_; }

  // ScreensHost: the published state as the state keeps it.
  const std::vector<NetworkFlow>& flows() const override { return model_.flows(); }
  // Shares ownership of the list, so a caller that keeps the pointer keeps that vector alive. The
  // reference from flows() gives no such hold and is meant for use on the spot.
  std::shared_ptr<const std::vector<NetworkFlow>> sharedFlows() const override {
    return model_.sharedFlows();
  }
  std::shared_ptr<const std::vector<NetworkFlow>> applicationFlows(
      const ApplicationIdentity& application) const override {
    return model_.applicationFlows(application);
  }
  // Like the other getters that return a reference, this makes no copy. Take a copy of whatever
  // must outlast the next change of the state.
  const std::vector<SecurityFinding>& findings() const override { return model_.findings(); }
  std::shared_ptr<const std::vector<SecurityFinding>> sharedFindings() const override {
    return model_.sharedFindings();
  }
  const std::vector<FileActivity>& fileActivities() const override {
    return model_.fileActivities();
  }
  const std::vector<FileNetworkCorrelation>& fileNetworkCorrelations() const override {
    return model_.fileNetworkCorrelations();
  }
  const std::vector<services::ApplicationSummary>& applicationSummaries() const override {
    return model_.applicationSummaries();
  }
  const std::vector<BlockedProgram>& blockedPrograms() const override {
    return model_.blockedPrograms();
  }
  const std::vector<TrustedBehavior>& trustedBehaviors() const override {
    return model_.trustedBehaviors();
  }
  const std::optional<BlockedFlowReport>& blockedFlowReport() const override {
    return model_.blockedFlowReport();
  }
  const std::optional<std::string>& blockUpdateError() const override {
    return model_.blockUpdateError();
  }
  const std::optional<std::string>& trustUpdateError() const override {
    return model_.trustUpdateError();
  }
  EnforcementState enforcementState() const override { return model_.enforcementState(); }
  // Narrows the state's database status to its kind; the accompanying text reaches the screens
  // through settingsState() as locationDatabaseFailure.
  LocationDatabaseStatus locationDatabaseStatus() const override {
    return model_.locationDatabase().kind;
  }
  MonitoringStatus monitoringStatus() const override { return model_.monitoringStatus(); }
  std::vector<CollectionSetupStep> setupSteps() const override { return model_.setupSteps(); }
  const std::optional<std::string>& selectedApplicationID() const override {
    return model_.selectedApplicationID();
  }
  const CoreCapabilitySummary& coreCapabilities() const override {
    return model_.coreCapabilities();
  }
  // Returned by value, so the caller owns its copy of the finding and can keep references into it
  // while it works.
  std::optional<SecurityFinding> presentedFinding() const override {
    return model_.presentedFinding();
  }
  // Null means the flows are not ready yet, which differs from a list that is present but empty.
  // The finding sheet relies on this difference to decide whether the rows already shown may stay.
  std::shared_ptr<const std::vector<NetworkFlow>> presentedFindingFlows() const override {
    return model_.presentedFindingFlows();
  }
  // Empty when there is no banner to show. As a reference it follows the state, unlike the copy
  // that presentedFinding() returns.
  const std::optional<SecurityFinding>& alertBanner() const override {
    return model_.alertBanner();
  }
  const std::vector<DetectionRule>& rules() const override { return model_.rules(); }
  const std::optional<std::string>& ruleUpdateError() const override {
    return model_.ruleUpdateError();
  }
  const std::optional<std::string>& coreFailure() const override { return model_.coreFailure(); }
  const Device& device() const override { return model_.device(); }
  const std::optional<StorageStatus>& storageStatus() const override {
    return model_.storageStatus();
  }
  int64_t storageLimit() const override { return model_.storageLimit(); }
  const std::optional<std::string>& storageLimitError() const override {
    return model_.storageLimitError();
  }
  const IngestDiagnostics& ingestDiagnostics() const override { return model_.ingestDiagnostics(); }
  int64_t droppedFlowEvents() const override { return model_.droppedFlowEvents(); }
  int64_t flowIntakeLagMs() const override { return model_.flowIntakeLagMs(); }
  int64_t flowIntakeWaitingEvents() const override { return model_.flowIntakeWaitingEvents(); }

  // ScreensHost and the frame: the writes and operations.
  void setSelectedApplicationID(std::optional<std::string> id) override {
    model_.setSelectedApplicationID(std::move(id));
  }
  void setSelectedSection(DashboardSection section) override { model_.setSelectedSection(section); }
  void setPresentedFindingID(std::optional<std::string> id) override {
    model_.setPresentedFindingID(std::move(id));
  }
  // The path must be spelled as in the blocked list, since the finding sheet finds a program there
  // by exact comparison of executablePath.
  void setBlocked(const std::string& executable_path, bool blocked,
                  std::optional<std::string> rule_id) override {
    model_.setBlocked(executable_path, blocked, std::move(rule_id));
  }
  void setTrust(const std::string& rule_id, const TrustSubject& subject, bool trusted) override {
    model_.setTrust(rule_id, subject, trusted);
  }
  void trustFindings(const std::vector<SecurityFinding>& findings) override {
    model_.trustFindings(findings);
  }
  void startMonitoring() override { model_.startMonitoring(); }
  void updateRuleSetting(const std::string& ruleID, bool enabled,
                         std::optional<RiskLevel> severityOverride, bool autoBlock) override {
    model_.updateRuleSetting(ruleID, enabled, severityOverride, autoBlock);
  }

  // The frame's own view.
  DashboardSection selectedSection() const override { return model_.selectedSection(); }
  // The frame gets just the identifier, while the screens read the whole finding through
  // alertBanner().
  std::optional<std::string> alertBannerFindingID() const override {
    return model_.alertBannerFindingID();
  }
  bool hasPresentedFinding() const override { return model_.hasPresentedFinding(); }
  void stopMonitoring() override { model_.stopMonitoring(); }
  void dismissAlertBanner() override { model_.dismissAlertBanner(); }

  // SettingsHost: one view of the values the settings show, and their operations.
  SettingsState settingsState() const override;
  // Hands out the store itself for reading and writing; calls made on it do not pass through the
  // view model.
  platform::Settings& defaults() override { return defaults_; }
  void setStorageLimit(int64_t megabytes) override { model_.setStorageLimit(megabytes); }
  void clearLocalData() override { model_.clearLocalData(); }
  void setLocationAutoUpdate(bool on) override { model_.setLocationAutoUpdate(on); }
  void checkForLocationDatabaseUpdate() override { model_.checkForLocationDatabaseUpdate(); }
  // Straight to the notification centre: the test goes through no operation of the state.
  void sendTestAlert(std::function<void(const services::TestAlertOutcome&)> done) override {
    // The callback is moved on and no copy stays here, so this class can neither cancel nor repeat
    // it. Whatever it captures must be valid for as long as the callback may run.
    model_.alertCenter().sendTestAlert(std::move(done));
  }

 private:
  // Both members are references and own nothing. They also rule out assignment, and a copied host
  // would speak to the same state and the same store as the first.
  viewmodel::DashboardViewModel& model_;
  platform::Settings& defaults_;
};

}  // namespace velk::app::screens
