// The dashboard's offline location databases: opening the pair at start, the handling of the
// core's answer to an opening, the hourly automatic check and the manual check.
//
// The updater's calls may download for minutes, so they run on the location work executor;
// their answers come back to the main executor before any state changes. Every closure holds
// the view model weakly.

#include <chrono>

#include "app/model/localization.h"
#include "app/viewmodel/dashboard_view_model.h"

namespace velk::app::viewmodel {

bool locationCheckDue(const std::optional<platform::SettingDate>& last_checked,
                      int64_t now_unix_ms) {
  if (!last_checked) return true;
  // A check recorded in the future means the clock was set back: check rather than wait.
  if (last_checked->unix_ms > now_unix_ms) return true;
  // The stored date is outside input: the difference is taken in a wider type so that no
  // stored value can overflow it.
  const __int128 age = static_cast<__int128>(now_unix_ms) - last_checked->unix_ms;
  return age >= kLocationCheckIntervalMs;
}

void DashboardViewModel::openLocationDatabases() {
  if (!core_ || !locationUpdater_) {
    publish(locationDatabase_, LocationDatabaseState{LocationDatabaseState::Kind::kMissing, {}},
            DashboardProperty::kLocationDatabase);
    return;
  }
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  std::shared_ptr<LocationUpdating> updater = locationUpdater_;
  platform::Executor* main = deps_.main;
  locationWork().post([weak, updater, main] {
    std::optional<services::LocationDatabaseFiles> files = updater->currentFiles();
    main->post([weak, files = std::move(files)] {
      auto self = weak.lock();
      if (!self) return;
      if (!files) {
        self->publish(self->locationDatabase_,
                      LocationDatabaseState{LocationDatabaseState::Kind::kMissing, {}},
                      DashboardProperty::kLocationDatabase);
        self->logger_.notice("No offline IP location databases are bundled or downloaded.");
        self->startAutomaticLocationUpdates();
        return;
      }
      self->openFiles(*files, false, [weak] {
        if (auto inner = weak.lock()) inner->startAutomaticLocationUpdates();
      });
    });
  });
}

void DashboardViewModel::openFiles(const services::LocationDatabaseFiles& files, bool afterUpdate,
                                   std::function<void()> then) {
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  core_->openLocationDatabases(
      files.city, files.asn, [weak, files, afterUpdate, then](Result<Nothing> result) {
        // Once the view model is gone nothing happens, the final step included.
        if (auto self = weak.lock()) {
          self->finishOpeningLocationDatabases(result, files, afterUpdate, then);
        }
      });
}

void DashboardViewModel::finishOpeningLocationDatabases(
    const Result<Nothing>& result, const services::LocationDatabaseFiles& files, bool afterUpdate,
    std::function<void()> then) {
  if (!result.ok()) {
    logger_.error("Opening the offline IP location databases failed: %{public}s %{private}s",
                  coreErrorCode(result.error()), coreErrorDetail(result.error()));
    if (afterUpdate) {
      publish(locationUpdate_, LocationUpdateStatus::failed(result.error()),
              DashboardProperty::kLocationUpdate);
    } else {
      publish(locationDatabase_,
              LocationDatabaseState::failed(localizedDescription(result.error())),
              DashboardProperty::kLocationDatabase);
    }
    if (then) then();
    return;
  }
  publish(locationDatabase_, LocationDatabaseState{LocationDatabaseState::Kind::kAvailable, {}},
          DashboardProperty::kLocationDatabase);
  publish(locationData_, std::optional<services::LocationDatabaseFiles>(files),
          DashboardProperty::kLocationData);
  geolocation_->setDatabasesAvailable(true);
  if (afterUpdate) {
    publish(locationUpdate_, LocationUpdateStatus::updated(files.month),
            DashboardProperty::kLocationUpdate);
    // Locations of the old pair go: the worker starts afresh and every destination is looked
    // up again in the new one. Country and network stay until the new answer replaces them.
    geolocation_->forgetAll();
    std::vector<NetworkFlow> stripped = *flows_;
    for (NetworkFlow& flow : stripped) flow.destination.geolocation.reset();
    // The programs' own lists lose the old locations with them.
    if (publishFlows(std::move(stripped))) recomputeSummaries();
  }
  for (const NetworkFlow& flow : *flows_) geolocation_->requestGeolocations(flow);
  // Files of other months go in the background; nothing waits for it.
  std::shared_ptr<LocationUpdating> updater = locationUpdater_;
  locationWork().post([updater, files] { updater->removeStaleFiles(files); });
  if (then) then();
}

void DashboardViewModel::startAutomaticLocationUpdates() {
  if (!locationAutoUpdate_ || automaticLocationUpdates_ || !locationUpdater_) return;
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  // The first pass runs as soon as the main loop comes to it.
  automaticLocationUpdates_ = deps_.main->post_after(
      platform::Nanos(0),
      [weak] {
        if (auto self = weak.lock()) self->automaticLocationPass();
      },
      platform::TimeBase::kContinuous);
}

void DashboardViewModel::automaticLocationPass() {
  if (locationAutoUpdate_ &&
      locationCheckDue(locationLastChecked_, deps_.main->clock().wall_unix_ms())) {
    checkForLocationDatabaseUpdate();
  }
  // Turning the setting off clears the handle; a loop still registered sleeps an hour on the
  // clock that keeps counting while the machine sleeps.
  if (!automaticLocationUpdates_) return;
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  automaticLocationUpdates_ = deps_.main->post_after(
      std::chrono::duration_cast<platform::Nanos>(
          std::chrono::seconds(kLocationLoopIntervalSeconds)),
      [weak] {
        if (auto self = weak.lock()) self->automaticLocationPass();
      },
      platform::TimeBase::kContinuous);
}

void DashboardViewModel::setLocationAutoUpdate(bool on) {
  publish(locationAutoUpdate_, on, DashboardProperty::kLocationAutoUpdate);
  deps_.defaults->set(kLocationAutoUpdateKey, on);
  if (!on) {
    if (automaticLocationUpdates_) automaticLocationUpdates_->cancel();
    automaticLocationUpdates_.reset();
    return;
  }
  startAutomaticLocationUpdates();
}

void DashboardViewModel::checkForLocationDatabaseUpdate() {
  if (locationUpdate_.kind == LocationUpdateStatus::Kind::kChecking) return;
  if (locationDatabase_.kind == LocationDatabaseState::Kind::kOpening) return;
  if (!locationUpdater_) return;
  publish(locationUpdate_, LocationUpdateStatus::of(LocationUpdateStatus::Kind::kChecking),
          DashboardProperty::kLocationUpdate);
  std::optional<std::string> month =
      locationData_ ? std::optional<std::string>(locationData_->month) : std::nullopt;
  const std::chrono::system_clock::time_point now{
      std::chrono::milliseconds(deps_.main->clock().wall_unix_ms())};
  std::weak_ptr<DashboardViewModel> weak = weak_from_this();
  std::shared_ptr<LocationUpdating> updater = locationUpdater_;
  platform::Executor* main = deps_.main;
  locationWork().post([weak, updater, main, month, now] {
    Result<LocationUpdating::Outcome> result = updater->update(month, now);
    main->post([weak, result = std::move(result)] {
      if (auto self = weak.lock()) self->finishLocationCheck(result);
    });
  });
}

void DashboardViewModel::finishLocationCheck(const Result<LocationUpdating::Outcome>& result) {
  if (!result.ok()) {
    publish(locationUpdate_, LocationUpdateStatus::failed(result.error()),
            DashboardProperty::kLocationUpdate);
    logger_.error("IP location database update failed: %{public}s %{private}s",
                  coreErrorCode(result.error()), coreErrorDetail(result.error()));
    return;
  }
  // The moment the check ended, taken after the answer.
  const platform::SettingDate checked{deps_.main->clock().wall_unix_ms()};
  deps_.defaults->set(kLocationLastCheckedKey, checked);
  publish(locationLastChecked_, std::optional<platform::SettingDate>(checked),
          DashboardProperty::kLocationLastChecked);
  const std::optional<services::LocationDatabaseFiles>& installed = result.value().installed;
  if (!installed) {
    publish(locationUpdate_, LocationUpdateStatus::of(LocationUpdateStatus::Kind::kUpToDate),
            DashboardProperty::kLocationUpdate);
    return;
  }
  if (!core_) {
    // Nothing can open the new pair without a core; the check still ends, with the reason,
    // so that a later check is not refused for ever.
    publish(locationUpdate_,
            LocationUpdateStatus::failed(coreInitializationError_
                                             ? *coreInitializationError_
                                             : localize("本地 Velk Core 不可用。")),
            DashboardProperty::kLocationUpdate);
    return;
  }
  openFiles(*installed, true, {});
}

}  // namespace velk::app::viewmodel
