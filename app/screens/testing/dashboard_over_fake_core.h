#pragma once

// The application's own dashboard state over its core client and a fake core behind the
// client's C functions, with the screens' controller and the frame's presenter observing it,
// as the window tests drive it; and the snapshot rows those tests put into the fake.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "app/screens/screens_controller.h"
#include "app/shell/dashboard_composition.h"
#include "app/ui/frame_presenter.h"
#include "app/viewmodel/core_service.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/qt_main_executor.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app::screens::testing {

// A connection of `name` at `path` to `host`, last seen at `at_ms`.
inline void addSnapshotFlow(velk::v1::SnapshotResponse& snapshot, const char* id, const char* name,
                            const char* path, const char* host, int64_t at_ms) {
  velk::v1::NetworkFlow* flow = snapshot.add_flows();
  flow->set_id(id);
  flow->set_first_seen_unix_ms(at_ms - 30'000);
  flow->set_last_seen_unix_ms(at_ms);
  flow->mutable_application()->set_stable_id(path);
  flow->mutable_application()->set_display_name(name);
  flow->mutable_application()->set_executable_path(path);
  flow->mutable_application()->set_process_id(4120);
  flow->mutable_destination()->set_hostname(host);
  flow->mutable_destination()->set_ip_address("93.184.216.34");
  flow->mutable_destination()->set_port(443);
  flow->set_bytes_sent(1200);
  flow->set_bytes_received(56000);
}

class DashboardOverFakeCore {
 public:
  explicit DashboardOverFakeCore(app::testing::FakeCore& core) {
    VelkCoreClient::Options options;
    options.mainExecutor = &main_;
    options.functions = &core.functions();
    auto client = VelkCoreClient::create(std::move(options));
    EXPECT_TRUE(client.ok());
    if (!client.ok()) return;
    viewmodel::DashboardViewModel::Dependencies deps = viewmodel::testing::dependenciesAround(
        std::make_shared<viewmodel::CoreClientService>(std::move(client).value()), main_,
        settings_);
    model_ = shell::composeDashboard(std::move(deps));
    controller_ = std::make_unique<ScreensController>(*model_);
    frame_ = std::make_unique<ui::DashboardFramePresenter>(*model_);
    model_->setObserver([this](viewmodel::DashboardProperty) {
      controller_->stateChanged();
      frame_->refresh();
    });
  }
  ~DashboardOverFakeCore() {
    if (model_) model_->setObserver(nullptr);
  }
  DashboardOverFakeCore(const DashboardOverFakeCore&) = delete;
  DashboardOverFakeCore& operator=(const DashboardOverFakeCore&) = delete;

  bool ok() const { return model_ != nullptr; }
  viewmodel::DashboardViewModel& model() { return *model_; }
  ScreensController& controller() { return *controller_; }
  ui::DashboardFramePresenter& frame() { return *frame_; }

 private:
  platform::QtMainExecutor main_;
  viewmodel::testing::TempSettings settings_;
  std::shared_ptr<viewmodel::DashboardViewModel> model_;
  std::unique_ptr<ScreensController> controller_;
  std::unique_ptr<ui::DashboardFramePresenter> frame_;
};

}  // namespace velk::app::screens::testing
