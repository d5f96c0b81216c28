/*
 * Drives the dashboard view model through fakes and checks the state it shows afterwards. A test
 * builds the model, feeds it provider callbacks, stored settings, applied snapshots or answers to
 * open core calls, then reads its getters and the calls the fakes counted. Core calls stay open
 * until the test answers them by name, and work queued for the main thread or the summary worker
 * waits until that executor is run, so the order of steps inside a test matters. Settings the
 * model loads at construction have to be written before make().
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/model/localization.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/dashboard_fixture.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::viewmodel {
namespace {

using testing::blocked;
using testing::coreError;
using testing::DashboardViewModelTest;
using testing::FakeCore;
using testing::FakeInventory;
using testing::FakeProvider;
using testing::flowTo;
using testing::TempSettings;
using K = MonitoringStatus::Kind;

// Inventory data and provider observations use the same core call, ingestObservation, but a
// refusal means different things. Here the refused answer leaves the status running, sets no core
// failure and stops nothing, whereas a refused provider observation ends collection.
TEST_F(DashboardViewModelTest, HostInventoryGoesToTheCoreOnTheMainThreadAndFailsQuietly) {
  auto model = make();
  model->startMonitoring();
  provider_->report(MonitoringStatus::of(K::kRunning));
  // The sink is checked before it is used, since the next statement calls it and an empty one
  // would break the test instead of failing it.
  ASSERT_TRUE(inventory_->sink);
  inventory_->sink("inventory");
  EXPECT_EQ(core_->count("ingestObservation"), 0);  // not before the main thread runs
  main_.run_until_idle();
  ASSERT_EQ(core_->count("ingestObservation"), 1);
  ASSERT_TRUE(core_->answer("ingestObservation", coreError("core.invalid")));
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::of(K::kRunning));
  EXPECT_TRUE(model->isMonitoring());
  EXPECT_FALSE(model->coreFailure().has_value());
  EXPECT_EQ(provider_->stops, 0);
}

// One model walks through the whole table, so a phase left over from the previous row shows up as
// a mismatch. Unavailable has no row because it has no phase of its own: the model takes the new
// status with its text and leaves the phase as it was.
TEST_F(DashboardViewModelTest, StatusSetsTheSetupPhaseOfTheSamePosition) {
  const std::vector<std::pair<K, CollectionSetupPhase>> cases = {
      {K::kActivatingExtension, CollectionSetupPhase::kActivatingExtension},
      {K::kAwaitingUserApproval, CollectionSetupPhase::kAwaitingExtensionApproval},
      {K::kEnablingFilter, CollectionSetupPhase::kEnablingFilter},
      {K::kConnectingToProvider, CollectionSetupPhase::kConnecting},
      {K::kRunning, CollectionSetupPhase::kRunning},
      {K::kStopped, CollectionSetupPhase::kStopped},
  };
  auto model = make();
  for (const auto& [kind, phase] : cases) {
    model->monitoringStatusChanged(MonitoringStatus::of(kind));
    EXPECT_EQ(model->setupPhase(), phase);
    model->monitoringStatusChanged(MonitoringStatus::unavailable("x"));
    EXPECT_EQ(model->setupPhase(), phase) << "unavailable keeps the phase";
    EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable("x"));
  }
}

// Calls the handlers the model installed on the provider directly and follows each value into a
// getter. Dropped events add up across calls (3 + 5 = 8), while a backlog or an enforcement report
// replaces the one before.
TEST_F(DashboardViewModelTest, ProviderCallbacksReachTheState) {
  auto model = make();
  provider_->onFlowEventsDropped()(3);
  provider_->onFlowEventsDropped()(5);
  EXPECT_EQ(model->droppedFlowEvents(), 8);
  // The count is already 8, so a plain signed addition of INT64_MAX would overflow, which is
  // undefined behaviour in C++. The total has to be capped at the maximum instead.
  provider_->onFlowEventsDropped()(INT64_MAX);
  EXPECT_EQ(model->droppedFlowEvents(), INT64_MAX) << "saturates";
  provider_->onEnforcementChange()(true);
  EXPECT_TRUE(model->enforcementActive());
  // Running is set before the first report because a report lasts only as long as the running
  // connection: the move to kEnablingFilter further down clears it.
  model->monitoringStatusChanged(MonitoringStatus::of(K::kRunning));
  provider_->onEnforcementReport()(BlockedFlowReport{});
  EXPECT_TRUE(model->blockedFlowReport().has_value());
  // The filter's enforcement mode is kept with the report, and forgotten with it when the
  // connection leaves running (a restarted filter may enforce another way).
  BlockedFlowReport withMode;
  withMode.enforcementMode = FilterEnforcementMode::kSocketDestroy;
  provider_->onEnforcementReport()(withMode);
  ASSERT_TRUE(model->blockedFlowReport().has_value());
  EXPECT_EQ(model->blockedFlowReport()->enforcementMode, FilterEnforcementMode::kSocketDestroy);
  model->monitoringStatusChanged(MonitoringStatus::of(K::kEnablingFilter));
  EXPECT_FALSE(model->blockedFlowReport().has_value());
  // How far behind the intake is, shown while it is.
  provider_->onFlowIntakeBacklog()(collection::FlowIntakeBacklog{12'000, 7'500});
  EXPECT_EQ(model->flowIntakeLagMs(), 7'500);
  EXPECT_EQ(model->flowIntakeWaitingEvents(), 12'000);
  // A default-built backlog stands for an intake that has caught up. It must overwrite the earlier
  // 7'500 ms, or the lag would stay on display after it had ended.
  provider_->onFlowIntakeBacklog()(collection::FlowIntakeBacklog{});
  EXPECT_EQ(model->flowIntakeLagMs(), 0);
}

// Two flows become two ingest calls, but the completion callback runs once for the whole batch. It
// runs while both calls are still unanswered, so the intake is released when the flows are handed
// over and does not wait for the core to store them.
TEST_F(DashboardViewModelTest, ABatchOfFlowsGoesToTheCoreAndReleasesTheIntakeOnceTaken) {
  auto model = make();
  model->startMonitoring();
  provider_->report(MonitoringStatus::of(K::kRunning));
  int taken = 0;
  provider_->onFlowBatch()({flowTo("127.0.0.1", 1), flowTo("127.0.0.1", 2)}, [&] { ++taken; });
  EXPECT_EQ(core_->count("ingest"), 2);
  EXPECT_EQ(taken, 1);
  // A failed ingest of the batch stops collection as a single one does.
  ASSERT_TRUE(core_->answer("ingest", coreError("core.storage_full")));
  EXPECT_FALSE(model->isMonitoring());
}

// The fakes belong to the fixture and outlive the model, so the handlers it installed can still be
// called after its end. Three things are left open on purpose before the reset: the setPaused
// call, the loadSnapshot call and a queued inventory message. Each must find the model gone and do
// nothing.
TEST_F(DashboardViewModelTest, CallbacksDoNothingOnceTheViewModelIsGone) {
  auto model = make();
  model->startMonitoring();
  model->refreshSnapshot();
  // Queued but not run: the main executor is drained only after the reset, so this task outlives
  // the model it was meant for.
  inventory_->sink("inventory");
  model.reset();
  // With a live model this failure would stop the provider, and the snapshot answered next would
  // hand over a block list. The zero stops and the empty handedOver below show that neither
  // happened.
  EXPECT_TRUE(core_->answer("setPaused", coreError("core.io")));
  EXPECT_TRUE(core_->answer("loadSnapshot", CoreSnapshotProjection{}));
  provider_->report(MonitoringStatus::of(K::kRunning));
  provider_->deliverFlow(flowTo("127.0.0.1", 1));
  provider_->onFlowEventsDropped()(1);
  main_.run_until_idle();
  EXPECT_EQ(core_->count("ingest"), 0);
  EXPECT_EQ(core_->count("ingestObservation"), 0);
  EXPECT_TRUE(provider_->handedOver.empty());
  EXPECT_EQ(provider_->stops, 0);
}

// The setting is kept in megabytes and sent in bytes: 100 becomes 100 * 1'048'576 = 104'857'600.
// The getter goes on showing the default of 50 until the core accepts, so the limit on display is
// one that is in force.
TEST_F(DashboardViewModelTest, StoredStorageLimitIsSentAndShownOnceAccepted) {
  settings_.settings().set(kDatabaseLimitKey, int64_t{100});
  auto model = make();
  ASSERT_EQ(core_->count("setDatabaseLimit"), 1);
  EXPECT_EQ(core_->calls.back().limitBytes, 100u * 1'048'576u);
  EXPECT_EQ(model->storageLimit(), 50);
  ASSERT_TRUE(core_->answer("setDatabaseLimit", CoreSnapshotProjection{}));
  EXPECT_EQ(model->storageLimit(), 100);
  EXPECT_FALSE(model->storageLimitError().has_value());
}

// A refusal changes only what is shown: the limit stays at 50 and the core's error text appears
// beside it. The stored 200 is not overwritten, so the user's choice is still there for a later
// launch.
TEST_F(DashboardViewModelTest, RefusedStorageLimitKeepsTheLastAcceptedOne) {
  settings_.settings().set(kDatabaseLimitKey, int64_t{200});
  auto model = make();
  ASSERT_TRUE(core_->answer("setDatabaseLimit", coreError("core.invalid")));
  EXPECT_EQ(model->storageLimit(), 50);
  EXPECT_EQ(model->storageLimitError(), localizedDescription(coreError("core.invalid")));
  EXPECT_EQ(settings_.settings().integer(kDatabaseLimitKey), 200);
}

// An unset value, the default itself and two numbers that are not offered (75 and 0) all read as
// 50.
TEST_F(DashboardViewModelTest, StorageLimitIsNotSentWithoutCoreOrForTheDefault) {
  for (std::optional<int64_t> stored : {std::optional<int64_t>{}, std::optional<int64_t>{50},
                                        std::optional<int64_t>{75}, std::optional<int64_t>{0}}) {
    TempSettings settings;
    if (stored) settings.settings().set(kDatabaseLimitKey, *stored);
    EXPECT_EQ(storedDatabaseLimitMB(settings.settings()), 50);
  }
  // 100 is an offered limit and would be sent if there were a core, so the empty call list can
  // only come from the core's absence.
  settings_.settings().set(kDatabaseLimitKey, int64_t{100});
  auto model = make(false, "no core");
  EXPECT_TRUE(core_->calls.empty());
  EXPECT_EQ(model->storageLimit(), 50);
}

// The accepted values are 20, 50, 100, 200 and 500. Anything else falls back to 50 and is not
// moved to the nearest offer: 1000 gives 50, not 500. The type counts as well, so the text "100"
// is not parsed and true is not read as a number.
TEST(StoredDatabaseLimitTest, AcceptsOnlyTheOfferedLimits) {
  const std::vector<std::pair<platform::SettingValue, int64_t>> cases = {
      {int64_t{20}, 20},        {int64_t{50}, 50}, {int64_t{100}, 100}, {int64_t{200}, 200},
      {int64_t{500}, 500},      {int64_t{75}, 50}, {int64_t{-20}, 50},  {int64_t{1000}, 50},
      {std::string("100"), 50}, {true, 50},
  };
  for (const auto& [value, expected] : cases) {
    // Each row gets its own store, so a value from the row before cannot answer for this one.
    TempSettings settings;
    settings.settings().set(kDatabaseLimitKey, value);
    EXPECT_EQ(storedDatabaseLimitMB(settings.settings()), expected);
  }
}

// The text "false" does not switch automatic updates off, and the integer 5 is not taken for a
// date. Both read as unset, which gives the defaults: updates on, never checked.
TEST_F(DashboardViewModelTest, LocationSettingsOfAnotherTypeCountAsMissing) {
  settings_.settings().set(kLocationAutoUpdateKey, std::string("false"));
  settings_.settings().set(kLocationLastCheckedKey, int64_t{5});
  auto model = make();
  EXPECT_TRUE(model->locationAutoUpdate());
  EXPECT_FALSE(model->locationLastChecked().has_value());
  TempSettings other;
  other.settings().set(kLocationAutoUpdateKey, false);
  other.settings().set(kLocationLastCheckedKey, platform::SettingDate{1234});
  // make() works on the fixture's settings, so a model over the second store is composed by hand.
  // The dependencies hold a plain pointer to that store; as it is declared before the model, it is
  // destroyed after it.
  DashboardViewModel::Dependencies deps;
  deps.main = &main_;
  deps.defaults = &other.settings();
  deps.provider = provider_;
  deps.core = core_;
  deps.inventory = inventory_;
  auto second = viewmodel::composeDashboard(std::move(deps));
  EXPECT_FALSE(second->locationAutoUpdate());
  EXPECT_EQ(second->locationLastChecked(), platform::SettingDate{1234});
}

// The argument may stand anywhere in the list, but it must match exactly: another case, an added
// "=1" or missing dashes are refused, and an empty list asks for nothing.
TEST(StartMonitoringArgumentTest, MatchesTheWholeArgumentOnly) {
  EXPECT_TRUE(startMonitoringRequested({"--start-monitoring"}));
  EXPECT_TRUE(startMonitoringRequested({"-x", "--start-monitoring", "y"}));
  EXPECT_FALSE(startMonitoringRequested({}));
  EXPECT_FALSE(startMonitoringRequested({"--Start-Monitoring"}));
  EXPECT_FALSE(startMonitoringRequested({"--start-monitoring=1"}));
  EXPECT_FALSE(startMonitoringRequested({"start-monitoring"}));
}

// The core's failure line and the unavailable status it made follow a change of language at
// once; a status someone else made afterwards is left alone.
TEST_F(DashboardViewModelTest, TheCoresFailureFollowsAChangeOfLanguage) {
  // The language is set before the failure arrives, so the first text is made in Chinese and the
  // later switch has something to change.
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  auto model = make();
  model->startMonitoring();
  ASSERT_TRUE(core_->answer("setPaused", CoreSnapshotProjection{}));
  provider_->report(MonitoringStatus::of(K::kRunning));
  provider_->deliverFlow(flowTo("127.0.0.1", 8080));
  const ClientError failure = coreError("core.storage_full");
  const std::string chinese = localizedDescription(failure);
  ASSERT_TRUE(core_->answer("ingest", failure));
  ASSERT_EQ(model->coreFailure(), chinese);

  setCurrentLanguage(UILanguage::kEnglish);
  // The key is written after the language has been switched, so text remade in response to the
  // write already comes out in English.
  settings_.settings().set(std::string(kAppLanguageDefaultsKey), std::string("en"));
  const std::string english = localizedDescription(failure);
  // If both languages gave the same text, the comparisons below would pass without showing that
  // anything was translated again.
  ASSERT_NE(english, chinese);
  EXPECT_EQ(model->coreFailure(), english);
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable(english));

  // This replaces the status the core's failure had set, while the failure itself stays. After the
  // next switch coreFailure() must change language and this text must not, so the model has to
  // tell its own status text from one that came from elsewhere.
  model->monitoringStatusChanged(MonitoringStatus::unavailable("the filter's own reason"));
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  settings_.settings().set(std::string(kAppLanguageDefaultsKey), std::string("zh-Hans"));
  EXPECT_EQ(model->coreFailure(), chinese);
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable("the filter's own reason"));
  // The language is set through a free function and is not part of the fixture, so it would carry
  // over into the tests that follow.
  setCurrentLanguage(UILanguage::kEnglish);
}

// The presented finding's connections come from a walk over every flow on the summaries'
// worker, never on the main thread; they follow the flows, the finding and the presentation,
// and only the newest pass publishes.
TEST_F(DashboardViewModelTest, ThePresentedFindingsFlowsArePreparedOnTheSummaryWorker) {
  platform::ManualExecutor work(clock_);
  // The worker is handed to the fixture before make(), because the model gets its dependencies
  // when it is built. It is declared ahead of the model and so outlives it.
  summaryWork_ = &work;
  auto model = make();
  main_.run_until_idle();
  CoreSnapshotProjection snapshot;
  snapshot.flows = {flowTo("10.0.0.1", 443), flowTo("10.0.0.2", 80), flowTo("10.0.0.3", 22)};
  // The index supplies the last digit of the UUID text, which gives each flow its own id. It has
  // to stay a single digit: from 10 on the text would be one character too long to parse.
  for (size_t i = 0; i < snapshot.flows.size(); ++i) {
    snapshot.flows[i].id =
        parseUuid("6F9619FF-8B86-D011-B42D-00C04FC964F" + std::to_string(i)).value();
  }
  SecurityFinding finding;
  finding.id = "f";
  // The finding names the third flow before the first, yet the expected list is flows 0 and 2. The
  // result follows the order of the snapshot's flows, not the order of the ids.
  finding.connectionIDs = {snapshot.flows[2].id, snapshot.flows[0].id};
  snapshot.findings = {finding};
  model->apply(snapshot);
  model->setPresentedFindingID(std::string("f"));
  EXPECT_EQ(model->presentedFindingFlows(), nullptr);  // nothing walked on the main thread
  // Read after the finding is presented and before the worker runs, so a higher count later can
  // only come from the prepared list being published.
  const int before = changes_[DashboardProperty::kPresentedFindingFlows];
  // A real second thread stands in for the worker, and the join makes sure its pass has finished
  // before the getter is read again.
  std::thread([&work] { work.run_until_idle(); }).join();
  EXPECT_EQ(model->presentedFindingFlows(), nullptr);  // nothing published off it
  main_.run_until_idle();
  ASSERT_NE(model->presentedFindingFlows(), nullptr);
  EXPECT_EQ(*model->presentedFindingFlows(),
            (std::vector<NetworkFlow>{snapshot.flows[0], snapshot.flows[2]}));
  EXPECT_GT(changes_[DashboardProperty::kPresentedFindingFlows], before);

  // New flows: the prepared list no longer answers until the worker has walked them.
  snapshot.flows.pop_back();
  model->apply(snapshot);
  EXPECT_EQ(model->presentedFindingFlows(), nullptr);
  work.run_until_idle();
  main_.run_until_idle();
  ASSERT_NE(model->presentedFindingFlows(), nullptr);
  // The finding still names two connections, but one of them has left the snapshot. An id without
  // a flow is passed over, so the list holds one entry.
  EXPECT_EQ(*model->presentedFindingFlows(), std::vector<NetworkFlow>{snapshot.flows[0]});

  // Closing the sheet drops the list; another finding gets its own.
  model->setPresentedFindingID(std::nullopt);
  // Both executors are drained before the check, so a pass still under way would have had its
  // chance to publish a list after the sheet was closed.
  work.run_until_idle();
  main_.run_until_idle();
  EXPECT_EQ(model->presentedFindingFlows(), nullptr);
}

// A finding whose program left the snapshot (it exited, its connections are gone) keeps the
// program it named before, in every later snapshot; a finding that never named one stays
// without one.
TEST_F(DashboardViewModelTest, AFindingKeepsItsProgramAfterTheProgramLeavesTheSnapshot) {
  auto model = make();
  main_.run_until_idle();
  CoreSnapshotProjection snapshot;
  SecurityFinding finding;
  finding.id = "f";
  finding.application.stableID = "/usr/local/bin/fetch-tool";
  finding.application.name = "fetch-tool";
  finding.application.executablePath = "/usr/local/bin/fetch-tool";
  finding.blockableExecutablePath = "/usr/local/bin/fetch-tool";
  SecurityFinding launchItem;
  launchItem.id = "g";
  // The second finding has no known program from the start. It shows that the model only keeps
  // what this same finding named before and does not borrow a program from its neighbour.
  launchItem.application = unknownApplicationIdentity();
  launchItem.subject = "org.example.agent";
  snapshot.findings = {finding, launchItem};
  model->apply(snapshot);
  const ApplicationIdentity known = finding.application;

  // The second round is the harder one. By then the previous snapshot also carried the unknown
  // identity, so the program can only come from what the model itself kept, not from a comparison
  // of the last two raw snapshots.
  for (int refresh = 0; refresh < 2; ++refresh) {
    snapshot.findings[0].application = unknownApplicationIdentity();
    model->apply(snapshot);
    ASSERT_EQ(model->findings().size(), 2u);
    EXPECT_EQ(model->findings()[0].application, known) << refresh;
    EXPECT_EQ(model->findings()[1].application, unknownApplicationIdentity()) << refresh;
  }
  // The program back with new facts: those are shown.
  snapshot.findings[0].application = known;
  // A known identity in the snapshot wins over the remembered one; otherwise the old process ID
  // would stay on display after the program had started again.
  snapshot.findings[0].application.processID = 99;
  model->apply(snapshot);
  EXPECT_EQ(model->findings()[0].application.processID, 99);
}

// Pausing collection ends the reports and the connection, not the filter service: the
// set-up step of the filter stays done, the two after it wait; a new start tells anew.
TEST_F(DashboardViewModelTest, APauseKeepsTheFilterStepDone) {
  using State = CollectionSetupStepState;
  auto model = make();
  main_.run_until_idle();
  // Reads the steps afresh on every call and keeps only their states, in order. Index 1 is the
  // filter's step.
  const auto states = [&model] {
    std::vector<State> out;
    for (const CollectionSetupStep& step : model->setupSteps()) out.push_back(step.state);
    return out;
  };
  // Never started: the filter's step waits.
  EXPECT_EQ(states()[1], State::kPending);
  model->startMonitoring();
  model->monitoringStatusChanged(MonitoringStatus::of(MonitoringStatus::Kind::kRunning));
  EXPECT_EQ(states(), (std::vector<State>{State::kDone, State::kDone, State::kDone, State::kDone}));
  model->stopMonitoring();
  model->monitoringStatusChanged(MonitoringStatus::of(MonitoringStatus::Kind::kStopped));
  EXPECT_EQ(states(), (std::vector<State>{State::kNeedsAction, State::kDone, State::kPending,
                                          State::kPending}));
  // Started again, the filter asks for approval: the step is no longer done, not even once
  // stopped again.
  model->startMonitoring();
  model->monitoringStatusChanged(
      MonitoringStatus::of(MonitoringStatus::Kind::kAwaitingUserApproval));
  EXPECT_EQ(states()[1], State::kNeedsAction);
  // The same stopped status now gives kPending, where after a completed run it gave kDone. What
  // decides is whether the filter got through its set-up in the latest start, so the model has to
  // remember more than the current status.
  model->monitoringStatusChanged(MonitoringStatus::of(MonitoringStatus::Kind::kStopped));
  EXPECT_EQ(states()[1], State::kPending);
}

}  // namespace
}  // namespace velk::app::viewmodel

namespace velk::app::viewmodel {
namespace {

// The model keeps the presented id even when no finding has it and looks it up in the current
// findings each time. So "f2" is presented before it exists, counts as present once a snapshot
// brings it, and stops counting when the next snapshot lacks it, without being set again.
TEST_F(DashboardViewModelTest, FrameViewFollowsSectionAndPresentedFinding) {
  auto model = make();
  model->setSelectedSection(DashboardSection::kFindings);
  EXPECT_EQ(model->selectedSection(), DashboardSection::kFindings);
  EXPECT_EQ(changes_[DashboardProperty::kSelectedSection], 1);
  model->setSelectedSection(DashboardSection::kFindings);
  EXPECT_EQ(changes_[DashboardProperty::kSelectedSection], 1) << "same value, no notification";

  model->setPresentedFindingID(std::string("f2"));
  EXPECT_FALSE(model->hasPresentedFinding()) << "no such finding yet";
  CoreSnapshotProjection snapshot;
  snapshot.findings.resize(2);
  snapshot.findings[0].id = "f1";
  snapshot.findings[1].id = "f2";
  model->apply(snapshot);
  EXPECT_TRUE(model->hasPresentedFinding());
  snapshot.findings.pop_back();
  model->apply(snapshot);
  EXPECT_FALSE(model->hasPresentedFinding());
  EXPECT_FALSE(model->alertBannerFindingID().has_value());
}

// The steps depend on three inputs: the phase, whether the status is unavailable, and whether the
// filter is installed. As unavailable keeps the phase, the two checks in each round differ only in
// the middle argument.
TEST_F(DashboardViewModelTest, SetupStepsReadPhaseStatusAndInstallation) {
  for (bool installed : {false, true}) {
    installed_ = installed;
    auto model = make();
    model->monitoringStatusChanged(MonitoringStatus::of(MonitoringStatus::Kind::kEnablingFilter));
    EXPECT_EQ(model->setupSteps(),
              CollectionSetupStep::steps(CollectionSetupPhase::kEnablingFilter, false, installed));
    model->monitoringStatusChanged(MonitoringStatus::unavailable("x"));
    EXPECT_EQ(model->setupSteps(),
              CollectionSetupStep::steps(CollectionSetupPhase::kEnablingFilter, true, installed));
  }
}

}  // namespace
}  // namespace velk::app::viewmodel
