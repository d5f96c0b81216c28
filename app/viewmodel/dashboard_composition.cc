#include "app/viewmodel/dashboard_composition.h"

#include <optional>
#include <string>
#include <utility>

namespace velk::app::viewmodel {

namespace {

// Without a notification service nothing is shown: notifications count as denied, and every
// request fails at once.
class AbsentNotificationCenter final : public services::NotificationCenter {
 public:
  void requestAuthorization(Done done) override { done(std::nullopt); }
  void authorization(std::function<void(services::NotificationAuthorization)> done) override {
    done(services::NotificationAuthorization{
        false, false, services::NotificationCause::noService, {}});
  }
  void add(const services::NotificationRequest&, Done done) override {
    done(PlatformError{"org.freedesktop.Notifications", 1, "no notification service"});
  }
  void setOpenHandler(std::function<void(const std::string&)>) override {}
};

}  // namespace

std::shared_ptr<DashboardViewModel> composeDashboard(
    DashboardViewModel::Dependencies dependencies) {
  platform::Executor& main = *dependencies.main;
  platform::Settings& defaults = *dependencies.defaults;
  // The state keeps the core alive as long as the services that hold it by reference.
  DashboardCore* const core = dependencies.core.get();
  services::AiClearing* const aiClearing = dependencies.aiClearing;
  DashboardViewModel::Services services;
  services.notifications = dependencies.notifications
                               ? std::move(dependencies.notifications)
                               : std::make_shared<AbsentNotificationCenter>();

  std::shared_ptr<DashboardViewModel> model = DashboardViewModel::create(std::move(dependencies));
  std::weak_ptr<DashboardViewModel> weak = model;

  services.alertCenter =
      std::make_unique<services::FindingAlertCenter>(*services.notifications, defaults);
  services.banner = std::make_unique<services::AlertBanner>(model->alertBannerHost(), main);
  services.decisions =
      std::make_unique<services::Decisions>(core, model->decisionHost(), defaults, aiClearing);
  services.geolocation =
      std::make_unique<services::GeolocationWorker>(core, main, model->geolocationHost());
  // The sink is called on the inventory queue and brings the core's answer to the main thread.
  services.inventorySink = std::make_unique<services::HostInventorySink>(
      core, main, [weak](const CoreSnapshotProjection& projection) {
        if (auto self = weak.lock()) self->apply(projection);
      });

  // The state owns the centre and the banner: while it can be locked, both exist.
  services::FindingAlertCenter* const center = services.alertCenter.get();
  services::AlertBanner* const banner = services.banner.get();
  center->onOpen = [weak](const std::string& finding_id) {
    if (auto self = weak.lock()) self->openAlertedFinding(finding_id);
  };
  center->onAuthorizationChange = [weak,
                                   banner](services::NotificationAuthorization authorization) {
    if (auto self = weak.lock()) banner->notificationAuthorizationChanged(authorization);
  };

  model->attachServices(std::move(services));
  // The authorization is asked for once, from the main loop; its answer arrives through the
  // callback above.
  main.post([weak, center] {
    if (auto self = weak.lock()) center->refreshAuthorization();
  });
  return model;
}

}  // namespace velk::app::viewmodel
