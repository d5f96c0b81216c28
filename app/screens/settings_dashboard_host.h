#pragma once

// The settings screen's host over the application's dashboard state and its stored settings.

#include <memory>

#include "app/screens/settings_host.h"

namespace velk::app::viewmodel {
class DashboardViewModel;
}

namespace velk::app::screens {

class SettingsDashboardHost final : public SettingsHost {
 public:
  // Both must outlive this object.
  SettingsDashboardHost(viewmodel::DashboardViewModel& model, platform::Settings& defaults)
      : model_(model), defaults_(defaults) {}

  SettingsState settingsState() const override;
  platform::Settings& defaults() override { return defaults_; }
  void setStorageLimit(int64_t megabytes) override;
  void clearLocalData() override;
  void setLocationAutoUpdate(bool on) override;
  void checkForLocationDatabaseUpdate() override;
  void sendTestAlert(std::function<void(bool posted)> done) override;

 private:
  viewmodel::DashboardViewModel& model_;
  platform::Settings& defaults_;
};

}  // namespace velk::app::screens
