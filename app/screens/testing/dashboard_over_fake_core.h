#pragma once

// The application's own dashboard state over its core client, with a fake core behind the
// client's C functions and a fake network filter, and the screens' controller and the frame's
// presenter over it, told of every published change as the application tells them: for the
// screens' tests that go through the real state, the client's worker thread and back.

#include <cstdint>
#include <memory>

#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "app/screens/dashboard_host.h"
#include "app/screens/screens_controller.h"
#include "app/ui/frame_presenter.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/qt_main_executor.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app::screens::testing {

// A connection of `name` at `path` to `host`, last seen at `at_ms`, in a snapshot of the fake.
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

struct DashboardOverFakeCore {
  // `fake` outlives this. `model` stays null when the client could not be made.
  explicit DashboardOverFakeCore(app::testing::FakeCore& fake) {
    VelkCoreClient::Options options;
    options.mainExecutor = &main;
    options.functions = &fake.functions();
    auto client = VelkCoreClient::create(std::move(options));
    if (!client.ok()) return;
    viewmodel::DashboardViewModel::Dependencies deps = viewmodel::testing::dependenciesAround(
        std::shared_ptr<VelkCoreClient>(std::move(client).value()), main, settings);
    filter = std::static_pointer_cast<viewmodel::testing::FakeProvider>(deps.provider);
    model = viewmodel::composeDashboard(std::move(deps));
    host = std::make_unique<DashboardHost>(*model, settings.settings());
    controller = std::make_unique<ScreensController>(*host);
    frame = std::make_unique<ui::DashboardFramePresenter>(*host);
    model->setObserver([this](viewmodel::DashboardProperty) {
      controller->stateChanged();
      frame->refresh();
    });
  }
  ~DashboardOverFakeCore() {
    if (model) model->setObserver(nullptr);
  }
  DashboardOverFakeCore(const DashboardOverFakeCore&) = delete;
  DashboardOverFakeCore& operator=(const DashboardOverFakeCore&) = delete;

  platform::QtMainExecutor main;
  viewmodel::testing::TempSettings settings;
  // The network filter's side: the block list the state hands over.
  std::shared_ptr<viewmodel::testing::FakeProvider> filter;
  std::shared_ptr<viewmodel::DashboardViewModel> model;
  // The screens' and the frame's way to the state.
  std::unique_ptr<DashboardHost> host;
  std::unique_ptr<ScreensController> controller;
  std::unique_ptr<ui::DashboardFramePresenter> frame;
};

// Applies a block update the core received to its next snapshot, as the core does: the path
// leaves the block list and, when blocked, comes back as a manual block.
inline void applyBlockUpdate(velk::v1::SnapshotResponse& snapshot,
                             const app::testing::FakeCore::Call& call) {
  if (call.function != "block") return;
  velk::v1::BlockUpdate update;
  if (!update.ParseFromString(call.input)) return;
  auto* list = snapshot.mutable_blocked_programs();
  for (int i = list->size() - 1; i >= 0; --i) {
    if (list->Get(i).executable_path() == update.executable_path()) list->DeleteSubrange(i, 1);
  }
  if (update.blocked()) {
    velk::v1::BlockedProgram* program = snapshot.add_blocked_programs();
    program->set_executable_path(update.executable_path());
    program->set_source(velk::v1::BLOCK_SOURCE_MANUAL);
    program->set_blocked_at_unix_ms(1797418000000);
  }
}

}  // namespace velk::app::screens::testing
