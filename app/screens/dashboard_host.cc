/*
 * Builds the value the settings screen is drawn from by reading the state object field by field.
 * Each call returns a fresh snapshot, so a later change in the state appears only after
 * settingsState() is called again. The state's own enum for the location check is translated on
 * the way, so the result carries LocationCheckKind.
 */
#include "app/screens/dashboard_host.h"

#include "app/services/location_update_failure.h"

namespace velk::app::screens {

namespace {

LocationCheckKind checkKind(viewmodel::LocationUpdateStatus::Kind kind) {
  using Kind = viewmodel::LocationUpdateStatus::Kind;
  // The switch has no default branch, so a compiler that checks enum switches can point out a kind
  // added later and not mapped here.
  switch (kind) {
    case Kind::kIdle:
      return LocationCheckKind::kIdle;
    case Kind::kChecking:
      return LocationCheckKind::kChecking;
    case Kind::kUpToDate:
      return LocationCheckKind::kUpToDate;
    case Kind::kUpdated:
      return LocationCheckKind::kUpdated;
    case Kind::kFailed:
      return LocationCheckKind::kFailed;
  }
  // Reached only for a value outside the listed kinds; it then reads as idle.
  return LocationCheckKind::kIdle;
}

}  // namespace

SettingsState DashboardHost::settingsState() const {
  SettingsState state;
  state.notificationsAllowed = model_.notificationsAllowed();
  // Without a known authorization, cause and detail keep the defaults of SettingsState.
  if (const auto& authorization = model_.notificationAuthorization()) {
    state.notificationCause = authorization->cause;
    state.notificationDetail = authorization->detail;
  }
  state.storage = model_.storageStatus();
  state.ingest = model_.ingestDiagnostics();
  state.storageLimit = model_.storageLimit();
  state.storageLimitError = model_.storageLimitError();
  state.locationDatabase = model_.locationDatabase().kind;
  state.locationDatabaseFailure = model_.locationDatabase().text;
  if (const auto& files = model_.locationData()) {
    state.locationMonth = files->month;
    state.locationBundled = files->bundled;
  }
  state.locationCheck = checkKind(model_.locationUpdate().kind);
  // A failure's text is made here, from the kept error, in the language in force.
  const viewmodel::LocationUpdateStatus& check = model_.locationUpdate();
  // A kept error wins over the stored text, which is used only when there is none.
  state.locationCheckText =
      check.error ? services::locationUpdateFailureText(*check.error) : check.text;
  state.locationAutoUpdate = model_.locationAutoUpdate();
  if (const auto& checked = model_.locationLastChecked()) {
    state.locationLastCheckedMs = checked->unix_ms;
  }
  state.rules = model_.rules();
  state.monitoring = model_.monitoringStatus();
  state.enforcement = model_.enforcementState();
  // Reduced to a yes or no here; the failure's text is available through coreFailure().
  state.coreStopped = model_.coreFailure().has_value();
  state.capabilities = model_.coreCapabilities();
  state.droppedFlowEvents = model_.droppedFlowEvents();
  return state;
}

}  // namespace velk::app::screens
