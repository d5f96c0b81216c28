#pragma once

// What the settings screen reads of the dashboard state and asks of it, beside the screens'
// host: one view of the published values the settings show, the stored settings they write
// (the alert level and the interface language), and the operations behind their controls.
// Everything is called on the main thread; results come back as published state.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/core_status.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/screens/settings/settings.h"
#include "app/viewmodel/location_database_status.h"

namespace velk::platform {
class Settings;
}

namespace velk::app::screens {

// The published values the settings screen shows, read afresh at each refresh.
struct SettingsState {
  std::optional<bool> notificationsAllowed;
  // Why notifications are or are not shown, once known.
  services::NotificationCause notificationCause = services::NotificationCause::noAnswer;
  std::string notificationDetail;
  std::optional<StorageStatus> storage;
  IngestDiagnostics ingest;
  int64_t storageLimit = kDefaultStorageLimitMB;
  std::optional<std::string> storageLimitError;
  LocationDatabaseStatus locationDatabase = LocationDatabaseStatus::kOpening;
  std::string locationDatabaseFailure;
  // The month of the databases in use and whether they came with the program; no month
  // while none are in use.
  std::optional<std::string> locationMonth;
  bool locationBundled = false;
  LocationCheckKind locationCheck = LocationCheckKind::kIdle;
  std::string locationCheckText;
  bool locationAutoUpdate = true;
  std::optional<int64_t> locationLastCheckedMs;
  std::vector<DetectionRule> rules;
  MonitoringStatus monitoring;
  EnforcementState enforcement = EnforcementState::kFilterOff;
  bool coreStopped = false;
  CoreCapabilitySummary capabilities;
  int64_t droppedFlowEvents = 0;
};

class SettingsHost {
 public:
  virtual ~SettingsHost() = default;

  virtual SettingsState settingsState() const = 0;
  // The stored settings: "alerts.minimumLevel" and "appLanguage".
  virtual platform::Settings& defaults() = 0;

  virtual void setStorageLimit(int64_t megabytes) = 0;
  virtual void clearLocalData() = 0;
  virtual void setLocationAutoUpdate(bool on) = 0;
  virtual void checkForLocationDatabaseUpdate() = 0;
  // Posts the test notification; `done` is called once, on the main thread, with whether the
  // desktop took it and, if not, why.
  virtual void sendTestAlert(std::function<void(const services::TestAlertOutcome&)> done) = 0;
};

}  // namespace velk::app::screens
