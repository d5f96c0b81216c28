/*
 * Drives the start-up task with a fake clock and a manual executor, so minutes of refreshes pass
 * without real waiting. The dashboard is composed over fakes, and the tests look at the calls the
 * fake core recorded and the starts the fake provider counted. The fake core leaves each read open
 * until a test answers it, which shows that the loop does not depend on answers.
 */
#include "app/viewmodel/startup_task.h"

#include <gtest/gtest.h>

#include "app/model/localization.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::viewmodel {
namespace {

using testing::FakeCore;
using testing::FakeInventory;
using testing::FakeProvider;
using testing::TempSettings;

class StartupTaskTest : public ::testing::Test {
 protected:
  // Without a core the model gets "broken" as its initialization error, the text the status check
  // looks for. The callback copies `installed`, so it stays fixed for the life of the model.
  std::shared_ptr<DashboardViewModel> make(bool withCore, bool installed = false) {
    DashboardViewModel::Dependencies deps;
    deps.main = &main_;
    deps.defaults = &settings_.settings();
    deps.provider = provider_;
    if (withCore) deps.core = core_;
    deps.coreInitializationError = withCore ? std::nullopt : std::optional<std::string>("broken");
    deps.inventory = inventory_;
    deps.installedInApplications = [installed] { return installed; };
    return viewmodel::composeDashboard(std::move(deps));
  }

  platform::FakeClock clock_;
  platform::ManualExecutor main_{clock_};
  TempSettings settings_;
  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeInventory> inventory_ = std::make_shared<FakeInventory>();
};

TEST_F(StartupTaskTest, RefreshesFirstThenStartsWhenRequested) {
  // The stored pause is there to be overridden: the explicit start request must win over it.
  settings_.settings().set(kCollectionPausedByUserKey, true);
  auto model = make(true);
  StartupTask task(model, main_, /*startMonitoringRequested=*/true);
  task.start();
  ASSERT_GE(core_->calls.size(), 2u);
  EXPECT_EQ(core_->calls[0].operation, "loadSnapshot");
  EXPECT_EQ(core_->calls[1].operation, "setPaused");
  EXPECT_EQ(provider_->starts, 1);
}

TEST_F(StartupTaskTest, StaysStoppedWithoutArgumentWhenPausedOrNotInstalled) {
  // Each condition alone must keep collection stopped: the first pass is not installed but not
  // paused, the second installed but paused.
  for (bool installed : {false, true}) {
    TempSettings settings;
    if (installed) settings.settings().set(kCollectionPausedByUserKey, true);
    DashboardViewModel::Dependencies deps;
    deps.main = &main_;
    deps.defaults = &settings.settings();
    deps.provider = provider_;
    deps.core = core_;
    deps.inventory = inventory_;
    deps.installedInApplications = [installed] { return installed; };
    auto model = viewmodel::composeDashboard(std::move(deps));
    StartupTask task(model, main_, false);
    task.start();
    EXPECT_EQ(provider_->starts, 0);
  }
}

TEST_F(StartupTaskTest, RefreshesEverySixtySecondsWithoutWaitingForAnswers) {
  auto model = make(true);
  StartupTask task(model, main_, false);
  task.start();
  EXPECT_EQ(core_->count("loadSnapshot"), 1);
  // One second short of the interval there is still one read. Second 60 brings the second, and 120
  // seconds more bring two further ones, which makes four.
  main_.advance(std::chrono::seconds(59));
  EXPECT_EQ(core_->count("loadSnapshot"), 1);
  main_.advance(std::chrono::seconds(1));
  EXPECT_EQ(core_->count("loadSnapshot"), 2);
  // No answer has come back, and still the loop goes on.
  main_.advance(std::chrono::seconds(120));
  EXPECT_EQ(core_->count("loadSnapshot"), 4);
}

TEST_F(StartupTaskTest, CancelledTaskRequestsNoFurtherRefresh) {
  auto model = make(true);
  {
    // The inner scope destroys the task at 30 seconds, halfway to its first tick, so the
    // destructor has to cancel a waiting item.
    StartupTask task(model, main_, false);
    task.start();
    main_.advance(std::chrono::seconds(30));
    // Closing the window ends the task within its sleep.
  }
  main_.advance(std::chrono::seconds(600));
  EXPECT_EQ(core_->count("loadSnapshot"), 1);
  // A refresh handed over before the cancellation still completes and is applied.
  CoreSnapshotProjection snapshot;
  snapshot.flows.resize(1);
  ASSERT_TRUE(core_->answer("loadSnapshot", snapshot));
  EXPECT_EQ(model->flows().size(), 1u);
}

TEST_F(StartupTaskTest, WithoutCoreThePublishedErrorRepeatsAndNothingStarts) {
  auto model = make(false, /*installed=*/true);
  int statusWrites = 0;
  // The comparison adds 1 for the status property and 0 for others. The observer is set after
  // composition, so only announcements from here on count.
  model->setObserver(
      [&](DashboardProperty p) { statusWrites += p == DashboardProperty::kMonitoringStatus; });
  StartupTask task(model, main_, true);
  task.start();
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable("broken"));
  EXPECT_EQ(provider_->starts, 0);
  // The same value again changes nothing observable, but each tick sets it anew.
  main_.advance(std::chrono::seconds(180));
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable("broken"));
  EXPECT_EQ(provider_->starts, 0);
  EXPECT_EQ(statusWrites, 1);
}

TEST_F(StartupTaskTest, TaskOutlivingTheViewModelDoesNothing) {
  auto model = make(true);
  StartupTask task(model, main_, false);
  task.start();
  model.reset();
  main_.advance(std::chrono::seconds(120));
  EXPECT_EQ(core_->count("loadSnapshot"), 1);
  // The first tick finds the model gone and schedules nothing after it, so the executor is empty
  // although the task still exists.
  EXPECT_EQ(main_.pending(), 0u);
}

}  // namespace
}  // namespace velk::app::viewmodel
