/*
 * Forwards the screens' reads and actions to one dashboard view model held by reference. Nothing
 * is cached here, so a read gives what the model holds at that moment, and an action reaches the
 * model within the same call. The location database kind is the one read that is translated on the
 * way instead of handed on.
 */
#pragma once

// The application's dashboard state seen as the screens' host: reads pass straight through,
// writes go to the state's own operations. The state must outlive the adapter.

#include "app/screens/screens_host.h"
#include "app/viewmodel/dashboard_view_model.h"

namespace velk::app::screens {

class ViewModelScreensHost final : public ScreensHost {
 public:
  // Takes a non-const reference because the actions below change the model.
  explicit ViewModelScreensHost(viewmodel::DashboardViewModel& model) : model_(model) {}

  // The list getters hand on references, so a caller that needs a list beyond the model's next
  // change has to copy it.
  const std::vector<NetworkFlow>& flows() const override { return model_.flows(); }
  const std::vector<SecurityFinding>& findings() const override { return model_.findings(); }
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
  LocationDatabaseKind locationDatabase() const override;
  MonitoringStatus monitoringStatus() const override { return model_.monitoringStatus(); }
  // Returned by value, so the caller owns its vector.
  std::vector<CollectionSetupStep> setupSteps() const override { return model_.setupSteps(); }
  const std::optional<std::string>& selectedApplicationID() const override {
    return model_.selectedApplicationID();
  }

  // Taken by value and moved on, so a temporary string isn't copied here; an empty optional is
  // passed on as it is.
  void setSelectedApplicationID(std::optional<std::string> id) override {
    model_.setSelectedApplicationID(std::move(id));
  }
  void setSelectedSection(ui::DashboardSection section) override {
    model_.setSelectedSection(section);
  }
  void setPresentedFindingID(std::optional<std::string> id) override {
    model_.setPresentedFindingID(std::move(id));
  }
  // The path and the flag go on unchecked, and an absent rule id stays absent.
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

 private:
  // As a reference it can't be pointed at another model later, which also rules out assigning one
  // adapter to another.
  viewmodel::DashboardViewModel& model_;
};

}  // namespace velk::app::screens
