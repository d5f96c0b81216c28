/*
 * Checks how the dashboard view model runs collection and what it publishes from the core's
 * snapshots. Starts, stops and core calls go out to fakes that count them, and the test plays the
 * other side by answering the calls and reporting provider statuses. Applying a snapshot updates
 * the published lists at once, but the summaries need a worker pass and then a main-thread pass,
 * so those tests run the two executors in that order. changes_ counts notifications per property
 * and is cleared where only the later ones matter. Stored settings, the installed flag and the
 * worker are set before make() where the model is to begin with them.
 */
#include "app/viewmodel/dashboard_view_model.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/model/localization.h"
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

// Building the model has no side effects on the services: neither the provider nor the inventory
// is started, and the core receives no call. With no limit stored, the default of 50 is shown
// without being sent. sentBlockList() is empty in the sense of "nothing sent yet", which differs
// from an empty list having been sent.
TEST_F(DashboardViewModelTest, StartsStoppedWithNothingCollected) {
  auto model = make();
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::of(K::kStopped));
  EXPECT_EQ(model->setupPhase(), CollectionSetupPhase::kStopped);
  EXPECT_FALSE(model->isMonitoring());
  EXPECT_EQ(model->storageLimit(), 50);
  EXPECT_TRUE(model->locationAutoUpdate());
  EXPECT_EQ(model->selectedSection(), DashboardSection::kOverview);
  EXPECT_FALSE(model->sentBlockList().has_value());
  EXPECT_EQ(provider_->starts, 0);
  EXPECT_EQ(inventory_->starts, 0);
  EXPECT_TRUE(core_->calls.empty());
  // No updater of the location databases: they are missing from the start.
  EXPECT_EQ(model->locationDatabase().kind, LocationDatabaseState::Kind::kMissing);
}

// One row of the automatic start table. The name is also the test's suffix, so it must be unique
// and made of letters and digits only, and PrintTo makes a failure show that name where GoogleTest
// would otherwise dump the struct's bytes.
struct AutoStartCase {
  const char* name;
  bool requested;
  // Three states: nothing stored, stored as false, and stored as true. The first must still be
  // absent after a start that was declined.
  std::optional<bool> pausedByUser;
  bool installed;
  // When empty, the model keeps the stopped status it is built with.
  std::optional<MonitoringStatus> statusBefore;
  bool starts;
  friend void PrintTo(const AutoStartCase& c, std::ostream* out) { *out << c.name; }
};

class AutoStartTest : public DashboardViewModelTest,
                      public ::testing::WithParamInterface<AutoStartCase> {};

// The provider, the inventory and the core have to agree: either all three are set going or none
// is. A start also writes the pause flag as false, even over a stored true, while a declined start
// leaves it exactly as it was, including not stored at all.
TEST_P(AutoStartTest, StartsOnlyWhenItShould) {
  const AutoStartCase& c = GetParam();
  if (c.pausedByUser) settings_.settings().set(kCollectionPausedByUserKey, *c.pausedByUser);
  installed_ = c.installed;
  auto model = make();
  if (c.statusBefore) model->monitoringStatusChanged(*c.statusBefore);
  model->autoStartMonitoring(c.requested);
  EXPECT_EQ(provider_->starts, c.starts ? 1 : 0);
  EXPECT_EQ(inventory_->starts, c.starts ? 1 : 0);
  EXPECT_EQ(core_->count("setPaused"), c.starts ? 1 : 0);
  if (c.starts) {
    EXPECT_FALSE(core_->calls.back().paused);
    EXPECT_EQ(settings_.settings().boolean(kCollectionPausedByUserKey), false);
  } else {
    EXPECT_EQ(settings_.settings().boolean(kCollectionPausedByUserKey), c.pausedByUser);
  }
}

// Together the rows give this rule: the status must still be stopped, and then either the argument
// was passed, or the filter is installed and no pause is stored. In the first row the argument
// wins although the flag says paused and nothing is installed; in the last one it loses because
// collection is already running.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoStartTest,
    ::testing::Values(
        AutoStartCase{"ArgumentWinsOverPauseAndNotInstalled", true, true, false, {}, true},
        AutoStartCase{"ArgumentWithoutStoredFlag", true, {}, false, {}, true},
        AutoStartCase{"InstalledAndNoStoredFlag", false, {}, true, {}, true},
        AutoStartCase{"InstalledAndNotPaused", false, false, true, {}, true},
        AutoStartCase{"InstalledButPaused", false, true, true, {}, false},
        AutoStartCase{"NotInstalledNotPaused", false, false, false, {}, false},
        AutoStartCase{"NotInstalledNoFlag", false, {}, false, {}, false},
        AutoStartCase{"UnavailableEvenWithArgument",
                      true,
                      {},
                      true,
                      MonitoringStatus::unavailable("gone"),
                      false},
        AutoStartCase{"ActivatingEvenWithArgument",
                      true,
                      {},
                      true,
                      MonitoringStatus::of(K::kActivatingExtension),
                      false},
        AutoStartCase{"ConnectingWithoutArgument",
                      false,
                      {},
                      true,
                      MonitoringStatus::of(K::kConnectingToProvider),
                      false},
        AutoStartCase{
            "RunningEvenWithArgument", true, {}, true, MonitoringStatus::of(K::kRunning), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second start returns early, but only after it has written the flag. The test sets the flag to
// true by hand to make that write visible, then checks that the start counts and the number of
// core calls have not moved.
TEST_F(DashboardViewModelTest, StartWhileMonitoringOnlyStoresThePauseFlag) {
  auto model = make();
  model->startMonitoring();
  provider_->report(MonitoringStatus::of(K::kRunning));
  ASSERT_TRUE(model->isMonitoring());
  settings_.settings().set(kCollectionPausedByUserKey, true);
  const size_t calls = core_->calls.size();
  model->startMonitoring();
  EXPECT_EQ(settings_.settings().boolean(kCollectionPausedByUserKey), false);
  EXPECT_EQ(provider_->starts, 1);
  EXPECT_EQ(inventory_->starts, 1);
  EXPECT_EQ(core_->calls.size(), calls);
}

// A start is only a request; the provider's report decides. None of the four set-up statuses on
// the way counts as monitoring, so isMonitoring() turns true with kRunning and not before.
TEST_F(DashboardViewModelTest, IsMonitoringOnlyOnceTheProviderRuns) {
  auto model = make();
  model->startMonitoring();
  EXPECT_FALSE(model->isMonitoring());
  for (K kind : {K::kActivatingExtension, K::kAwaitingUserApproval, K::kEnablingFilter,
                 K::kConnectingToProvider}) {
    provider_->report(MonitoringStatus::of(kind));
    EXPECT_FALSE(model->isMonitoring());
  }
  provider_->report(MonitoringStatus::of(K::kRunning));
  EXPECT_TRUE(model->isMonitoring());
  EXPECT_EQ(model->setupPhase(), CollectionSetupPhase::kRunning);
}

// Without a core, both a refresh and a start end in the unavailable status. It shows the given
// initialization error, or the localized general text when none was given.
TEST_F(DashboardViewModelTest, WithoutCoreStartAndRefreshShowTheInitializationError) {
  struct Case {
    std::optional<std::string> initError;
    std::string expected;
  };
  for (const Case& c : {Case{"the store is locked", "the store is locked"},
                        Case{std::nullopt, localize("Velk Core 初始化失败。")}}) {
    SCOPED_TRACE(c.expected);
    // New fakes for each round, because the counts below are compared with fixed numbers and would
    // otherwise include the round before. The core fake is not replaced, so the check after the
    // loop covers both rounds.
    provider_ = std::make_shared<FakeProvider>();
    inventory_ = std::make_shared<FakeInventory>();
    auto model = make(false, c.initError);
    EXPECT_FALSE(model->hasCore());
    model->refreshSnapshot();
    EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable(c.expected));
    model->startMonitoring();
    EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable(c.expected));
    EXPECT_EQ(provider_->starts, 0);
    EXPECT_EQ(inventory_->starts, 0);
    // The stored flag is written before the guard.
    EXPECT_EQ(settings_.settings().boolean(kCollectionPausedByUserKey), false);
    // Input without a core is dropped silently; a pause still stops both services.
    model->ingestFlow(flowTo("127.0.0.1", 80));
    model->stopMonitoring();
    EXPECT_EQ(provider_->stops, 1);
    EXPECT_EQ(inventory_->stops, 1);
  }
  EXPECT_TRUE(core_->calls.empty());
}

// Stopping does its whole work even when nothing was started: it stores the pause, stops both
// services and tells the core.
TEST_F(DashboardViewModelTest, StopRunsInFullAndPausesTheCore) {
  auto model = make();
  model->stopMonitoring();
  EXPECT_EQ(settings_.settings().boolean(kCollectionPausedByUserKey), true);
  EXPECT_EQ(provider_->stops, 1);
  EXPECT_EQ(inventory_->stops, 1);
  ASSERT_EQ(core_->count("setPaused"), 1);
  EXPECT_TRUE(core_->calls.back().paused);
  // A failed pause shows the error but stops nothing and sets no core failure.
  ASSERT_TRUE(core_->answer("setPaused", coreError("core.io")));
  EXPECT_EQ(model->monitoringStatus(),
            MonitoringStatus::unavailable(localizedDescription(coreError("core.io"))));
  // A failed pause is milder than a failed unpause at the start, which does set the core failure
  // and stop collection. Here everything is stopped already, so the stop count must stay at one.
  EXPECT_FALSE(model->coreFailure().has_value());
  EXPECT_EQ(provider_->stops, 1);
}

// The list last sent is optional, so "never sent" and "sent empty" are different states. If they
// were treated as equal, the first empty list would look unchanged and the provider would never be
// told that nothing is blocked.
TEST_F(DashboardViewModelTest, FirstSnapshotHandsOverEvenAnEmptyBlockList) {
  auto model = make();
  model->apply(CoreSnapshotProjection{});
  ASSERT_EQ(provider_->handedOver.size(), 1u);
  EXPECT_TRUE(provider_->handedOver[0].empty());
  ASSERT_TRUE(model->sentBlockList().has_value());
  EXPECT_TRUE(model->sentBlockList()->empty());
}

TEST_F(DashboardViewModelTest, IdenticalSecondSnapshotNotifiesNothingAndHandsOverNothing) {
  auto model = make();
  CoreSnapshotProjection snapshot;
  snapshot.flows = {flowTo("10.0.0.1", 443), flowTo("10.0.0.2", 80)};
  snapshot.blockedPrograms = {blocked("/usr/bin/b"), blocked("/usr/bin/a")};
  snapshot.capabilities.networkMetadata = true;
  snapshot.storage = StorageStatus{};
  model->apply(snapshot);
  ASSERT_EQ(provider_->handedOver.size(), 1u);
  // The snapshot lists b before a, but the paths are handed over sorted. That fixed order is what
  // lets a later snapshot be compared with the list already sent.
  EXPECT_EQ(provider_->handedOver[0], (std::vector<std::string>{"/usr/bin/a", "/usr/bin/b"}));
  EXPECT_GT(changes_[DashboardProperty::kFlows], 0);
  // The first snapshot's notifications are dropped here, so the total below counts the second one
  // alone.
  changes_.clear();

  model->apply(snapshot);
  EXPECT_EQ(totalChanges(), 0);
  EXPECT_EQ(provider_->handedOver.size(), 1u);
}

// The summaries, a pass over every flow and a sort, are computed on their worker (run here on
// a thread of the test's own) and published on the main thread; of two snapshots in quick
// succession only the newer one's summaries are published.
TEST_F(DashboardViewModelTest, SummariesAreComputedOnTheirWorkerAndOnlyTheNewestPublished) {
  platform::ManualExecutor work(clock_);
  summaryWork_ = &work;
  auto model = make();
  main_.run_until_idle();
  // Whatever the model announced while it was being built is run and then forgotten, so the counts
  // below start from zero.
  changes_.clear();
  CoreSnapshotProjection snapshot;
  snapshot.flows = {flowTo("10.0.0.1", 443)};
  model->apply(snapshot);
  snapshot.flows.push_back(flowTo("10.0.0.2", 80));
  model->apply(snapshot);
  EXPECT_TRUE(model->applicationSummaries().empty());
  // The second snapshot does not replace the first one's pass in the queue; both run. The older
  // result is discarded later, when it comes to publishing.
  EXPECT_EQ(work.pending(), 2u);

  std::thread([&work] { work.run_until_idle(); }).join();
  EXPECT_TRUE(model->applicationSummaries().empty());  // nothing published off the main thread
  EXPECT_EQ(changes_[DashboardProperty::kApplicationSummaries], 0);
  main_.run_until_idle();
  ASSERT_EQ(model->applicationSummaries().size(), 1u);
  // Both flows belong to one program, so there is one summary. Its count of 2 identifies the newer
  // snapshot, as the older would have given 1, and the single notification shows that the older
  // result was not published first.
  EXPECT_EQ(model->applicationSummaries()[0].connectionCount, 2);
  EXPECT_EQ(changes_[DashboardProperty::kApplicationSummaries], 1);

  // The same lists again: computed, found equal, not published; the workers share one copy
  // of the flows until they change.
  const auto shared = model->sharedFlows();
  model->apply(snapshot);
  work.run_until_idle();
  main_.run_until_idle();
  EXPECT_EQ(changes_[DashboardProperty::kApplicationSummaries], 1);
  // Compares pointers, not contents: an unchanged list must not be copied again for each snapshot.
  EXPECT_EQ(model->sharedFlows(), shared);
  snapshot.flows.pop_back();
  model->apply(snapshot);
  EXPECT_NE(model->sharedFlows(), shared);
  EXPECT_EQ(model->sharedFlows()->size(), 1u);
  // The old list still holds two flows while the model's has one. A changed snapshot makes a new
  // list and leaves the shared one alone, so a worker still reading it is not disturbed.
  EXPECT_EQ(shared->size(), 2u);
}

// Each program's own flows, which the detail pane reads, are sorted out on the summaries'
// worker with the summaries and published with them; a program whose flows did not change
// keeps its list, so the pane can tell it by pointer.
TEST_F(DashboardViewModelTest, EachProgramsFlowsArePreparedOnTheSummaryWorker) {
  platform::ManualExecutor work(clock_);
  summaryWork_ = &work;
  auto model = make();
  main_.run_until_idle();
  CoreSnapshotProjection snapshot;
  NetworkFlow other = flowTo("10.0.0.9", 53);
  // Only the name differs from what flowTo() gives, and that is enough for the flow to be counted
  // under a program of its own.
  other.application.name = "dig";
  snapshot.flows = {flowTo("10.0.0.1", 443), other, flowTo("10.0.0.2", 80)};
  const ApplicationIdentity curl = snapshot.flows[0].application;
  const ApplicationIdentity dig = other.application;
  model->apply(snapshot);
  // Before the first pass the getter returns a pointer to an empty list, not null, so a caller may
  // dereference it without a check.
  EXPECT_TRUE(model->applicationFlows(curl)->empty());  // nothing sorted on the main thread
  // The worker reads the published list itself, not a copy of it.
  EXPECT_EQ(model->sharedFlows().get(), &model->flows());

  std::thread([&work] { work.run_until_idle(); }).join();
  EXPECT_TRUE(model->applicationFlows(curl)->empty());  // nothing published off it
  const int summaryChanges = changes_[DashboardProperty::kApplicationSummaries];
  main_.run_until_idle();
  // Summaries and per-program lists arrive together under a single notification, so an observer
  // never sees new summaries beside old lists.
  EXPECT_EQ(changes_[DashboardProperty::kApplicationSummaries], summaryChanges + 1);
  const auto curlFlows = model->applicationFlows(curl);
  const auto digFlows = model->applicationFlows(dig);
  // Each program's list keeps the snapshot's order: flows 0 and 2 here, with the other program's
  // flow between them left out.
  EXPECT_EQ(*curlFlows, (std::vector<NetworkFlow>{snapshot.flows[0], snapshot.flows[2]}));
  EXPECT_EQ(*digFlows, std::vector<NetworkFlow>{other});

  // One program changes: only its list is new, and the change is published once.
  snapshot.flows.push_back(flowTo("10.0.0.3", 22));
  snapshot.flows.back().application.name = "dig";
  model->apply(snapshot);
  std::thread([&work] { work.run_until_idle(); }).join();
  main_.run_until_idle();
  // The two lists from before are still held by this test, so their memory cannot be reused. An
  // equal pointer therefore means the same list, and a different one means a list that was really
  // rebuilt.
  EXPECT_EQ(model->applicationFlows(curl), curlFlows);
  EXPECT_NE(model->applicationFlows(dig), digFlows);
  EXPECT_EQ(model->applicationFlows(dig)->size(), 2u);

  // Nothing changes: nothing is published.
  const int before = changes_[DashboardProperty::kApplicationSummaries];
  model->apply(snapshot);
  std::thread([&work] { work.run_until_idle(); }).join();
  main_.run_until_idle();
  EXPECT_EQ(changes_[DashboardProperty::kApplicationSummaries], before);
}

// Beside heavy traffic the storage limit evicts a quiet program's flows: while the user has
// it selected it stays listed (counting nothing, as it has no flow in the list), over more
// than one snapshot, on the summaries' worker too; it goes once the user selects another.
TEST_F(DashboardViewModelTest, ASelectedProgramStaysListedWhileItsFlowsAreEvicted) {
  for (const bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "on the worker" : "inline");
    platform::ManualExecutor work(clock_);
    // Without a worker the summaries are computed inline, and settle() then finds the worker's
    // queue empty. Both ways must give the same rows.
    summaryWork_ = onWorker ? &work : nullptr;
    auto model = make();
    const auto settle = [&] {
      // The executors are drained in turn several times, because a task run on one may queue
      // another on the other, and a single round could stop halfway.
      for (int i = 0; i < 4; ++i) {
        work.run_until_idle();
        main_.run_until_idle();
      }
    };
    const auto ids = [&] {
      std::vector<std::string> out;
      for (const auto& summary : model->applicationSummaries()) out.push_back(summary.id());
      return out;
    };
    NetworkFlow busy = flowTo("192.0.2.8", 443);
    busy.application.stableID = "busy";
    busy.application.executablePath = "/usr/bin/busy";
    busy.timestamp = Date{2'000};
    NetworkFlow quiet = flowTo("192.0.2.7", 443);
    quiet.application.stableID = "quiet";
    quiet.application.name = "quiet";
    quiet.application.executablePath = "/opt/quiet/quiet";
    quiet.timestamp = Date{1'000};
    CoreSnapshotProjection snapshot;
    snapshot.flows = {busy, quiet};
    model->apply(snapshot);
    settle();
    ASSERT_EQ(ids(), (std::vector<std::string>{"busy", "quiet"}));
    model->setSelectedApplicationID(std::string("quiet"));

    // Evicted, and still gone in the snapshot after.
    for (int refresh = 0; refresh < 2; ++refresh) {
      // The flow is copied into the snapshot before its time is moved on, so the first round
      // applies 2'000 and the second 2'060. The second snapshot therefore really differs and is
      // not passed over as unchanged.
      snapshot.flows = {busy};
      busy.timestamp.secondsSince1970 += 60;
      model->apply(snapshot);
      settle();
      ASSERT_EQ(ids(), (std::vector<std::string>{"busy", "quiet"}));
      // The kept row counts no connections but still shows the program's own last time, 1'000, and
      // its path. Neither can come from the current flows, which hold only the busy program.
      const auto& kept = model->applicationSummaries()[1];
      EXPECT_EQ(kept.connectionCount, 0);
      EXPECT_EQ(kept.lastSeenAt, Date{1'000});
      EXPECT_EQ(kept.application.executablePath, std::optional<std::string>("/opt/quiet/quiet"));
    }
    // It connects again: an ordinary row once more.
    snapshot.flows = {busy, quiet};
    model->apply(snapshot);
    settle();
    ASSERT_EQ(ids(), (std::vector<std::string>{"busy", "quiet"}));
    EXPECT_EQ(model->applicationSummaries()[1].connectionCount, 1);
    snapshot.flows = {busy};
    model->apply(snapshot);
    settle();
    // Being evicted a second time works like the first: the ordinary row in between did not use up
    // or break the keeping.
    ASSERT_EQ(ids(), (std::vector<std::string>{"busy", "quiet"}));
    // The user leaves it: it goes.
    model->setSelectedApplicationID(std::string("busy"));
    // No snapshot is applied after the change of selection, so the selection alone must cause the
    // rows to be worked out again.
    settle();
    EXPECT_EQ(ids(), std::vector<std::string>{"busy"});
  }
}

// The comparison is made on the sorted paths, so z, y, x followed by x, z, y is the same block
// list and the provider is not troubled twice.
TEST_F(DashboardViewModelTest, ReorderedBlockedProgramsHandOverNothing) {
  auto model = make();
  CoreSnapshotProjection snapshot;
  snapshot.blockedPrograms = {blocked("/opt/z"), blocked("/opt/y"), blocked("/opt/x")};
  model->apply(snapshot);
  snapshot.blockedPrograms = {blocked("/opt/x"), blocked("/opt/z"), blocked("/opt/y")};
  model->apply(snapshot);
  EXPECT_EQ(provider_->handedOver.size(), 1u);
  // The published list follows the snapshot's order all the same.
  EXPECT_EQ(model->blockedPrograms(), snapshot.blockedPrograms);
}

// Three snapshots with three different sets of paths give three handovers. The last one matters as
// much as the others: emptying the list is a change and has to be passed on, or programs would
// stay blocked after the user had released them all.
TEST_F(DashboardViewModelTest, ChangedBlockListIsHandedOverSorted) {
  auto model = make();
  CoreSnapshotProjection snapshot;
  snapshot.blockedPrograms = {blocked("/usr/bin/x")};
  model->apply(snapshot);
  snapshot.blockedPrograms = {blocked("/usr/bin/x"), blocked("/opt/Ä"), blocked("/opt/Z")};
  model->apply(snapshot);
  snapshot.blockedPrograms = {};
  model->apply(snapshot);
  ASSERT_EQ(provider_->handedOver.size(), 3u);
  // UTF-8 byte order: "Z" (0x5A) before "Ä" (0xC3 0x84).
  EXPECT_EQ(provider_->handedOver[1], (std::vector<std::string>{"/opt/Z", "/opt/Ä", "/usr/bin/x"}));
  EXPECT_TRUE(provider_->handedOver[2].empty());
}

// A new finding beside unchanged flows must notify observers of the findings alone.
TEST_F(DashboardViewModelTest, EachPropertyIsWrittenOnlyWhenItChanged) {
  auto model = make();
  CoreSnapshotProjection snapshot;
  snapshot.flows = {flowTo("10.0.0.1", 443)};
  model->apply(snapshot);
  changes_.clear();
  snapshot.findings = {SecurityFinding{}};
  snapshot.findings[0].id = "f1";
  model->apply(snapshot);
  // The size is checked before the map is indexed, because operator[] adds an entry for a key that
  // is not there and would alter the count.
  EXPECT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[DashboardProperty::kFindings], 1);
  EXPECT_EQ(model->findings().size(), 1u);
}

// Two capabilities, file_events and process_events, are removed from what a skipped rule is said
// to lack. When nothing remains, the rule itself is dropped, so four rules become three; "mixed"
// stays with dns_events alone. Active and disabled rules pass through unchanged and the order is
// kept.
TEST_F(DashboardViewModelTest, SkippedRulesKeepOnlyCapabilitiesThatMatter) {
  auto rule = [](std::string id, DetectionRule::State state) {
    DetectionRule r;
    r.id = std::move(id);
    r.state = std::move(state);
    return r;
  };
  CoreSnapshotProjection snapshot;
  snapshot.rules = {
      rule("active", DetectionRule::Active{}),
      rule("disabled", DetectionRule::Disabled{}),
      rule("only-ignored", DetectionRule::Skipped{{"file_events", "process_events"}}),
      rule("mixed", DetectionRule::Skipped{{"file_events", "dns_events", "process_events"}}),
  };
  auto model = make();
  model->apply(snapshot);
  ASSERT_EQ(model->rules().size(), 3u);
  EXPECT_EQ(model->rules()[0].id, "active");
  EXPECT_EQ(model->rules()[1].id, "disabled");
  EXPECT_EQ(model->rules()[2].id, "mixed");
  EXPECT_EQ(std::get<DetectionRule::Skipped>(model->rules()[2].state).missingCapabilities,
            (std::vector<std::string>{"dns_events"}));
}

// Follows a failed ingest to its end: the failure text is kept, both services are stopped, and the
// status shows the same text as unavailable. The stored pause flag must not change, because the
// user did not ask for this stop and collection may start by itself next time.
TEST_F(DashboardViewModelTest, IngestFailureStopsCollectionAndShowsTheFailure) {
  auto model = make();
  model->startMonitoring();
  // The start's own setPaused call is answered successfully first, so the failure below can only
  // come from the ingest.
  ASSERT_TRUE(core_->answer("setPaused", CoreSnapshotProjection{}));
  provider_->report(MonitoringStatus::of(K::kRunning));
  BlockedFlowReport report;
  provider_->onEnforcementReport()(report);
  ASSERT_TRUE(model->blockedFlowReport().has_value());

  provider_->deliverFlow(flowTo("127.0.0.1", 8080));
  ASSERT_EQ(core_->count("ingest"), 1);
  const ClientError failure = coreError("core.storage_full");
  const std::string text = localizedDescription(failure);
  ASSERT_TRUE(core_->answer("ingest", failure));

  EXPECT_EQ(model->coreFailure(), text);
  EXPECT_FALSE(model->isMonitoring());
  EXPECT_EQ(provider_->stops, 1);
  EXPECT_EQ(inventory_->stops, 1);
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable(text));
  // The pause flag is the user's and stays untouched.
  EXPECT_EQ(settings_.settings().boolean(kCollectionPausedByUserKey), false);

  // The provider then says it stopped: the failure text stays.
  provider_->report(MonitoringStatus::of(K::kStopped));
  // The provider's stopped report is the natural result of the stop just made. If it replaced the
  // status, the reason would vanish at once. It still has an effect elsewhere: the enforcement
  // report is cleared.
  EXPECT_EQ(model->monitoringStatus(), MonitoringStatus::unavailable(text));
  EXPECT_FALSE(model->isMonitoring());
  EXPECT_FALSE(model->blockedFlowReport().has_value());
  // Unavailable leaves the set-up phase where it was.
  EXPECT_EQ(model->setupPhase(), CollectionSetupPhase::kRunning);

  // The next start clears the failure.
  model->startMonitoring();
  EXPECT_FALSE(model->coreFailure().has_value());
  // The provider is started a second time, so a failure does not block later starts. It was
  // stopped once in between.
  EXPECT_EQ(provider_->starts, 2);
}

// The observation's bytes reach the core unchanged and without the main executor being run, unlike
// the host inventory, which waits for it. A refusal here is treated like a failed ingest and stops
// the provider.
TEST_F(DashboardViewModelTest, ObservationFailureStopsCollectionToo) {
  auto model = make();
  model->startMonitoring();
  provider_->report(MonitoringStatus::of(K::kRunning));
  provider_->deliverObservation("bytes");
  ASSERT_EQ(core_->count("ingestObservation"), 1);
  EXPECT_EQ(core_->calls.back().bytes, "bytes");
  ASSERT_TRUE(core_->answer("ingestObservation", coreError("core.invalid")));
  EXPECT_TRUE(model->coreFailure().has_value());
  EXPECT_FALSE(model->isMonitoring());
  EXPECT_EQ(provider_->stops, 1);
}

// If the core cannot be unpaused there is nothing to take the flows, so the start is undone: both
// services are stopped again, although the provider had not reported running yet.
TEST_F(DashboardViewModelTest, FailedUnpauseAtStartStopsCollection) {
  auto model = make();
  model->startMonitoring();
  ASSERT_TRUE(core_->answer("setPaused", coreError("core.io")));
  EXPECT_TRUE(model->coreFailure().has_value());
  EXPECT_EQ(provider_->stops, 1);
  EXPECT_EQ(inventory_->stops, 1);
}

// Whether collection runs is kept apart from the status on display. The failed load changes only
// the display, so isMonitoring() stays true while the status says unavailable, and no service is
// stopped.
TEST_F(DashboardViewModelTest, FailedRefreshShowsUnavailableButKeepsCollecting) {
  auto model = make();
  model->startMonitoring();
  provider_->report(MonitoringStatus::of(K::kRunning));
  model->refreshSnapshot();
  ASSERT_TRUE(core_->answer("loadSnapshot", coreError("core.io")));
  EXPECT_EQ(model->monitoringStatus().kind, K::kUnavailable);
  EXPECT_TRUE(model->isMonitoring());
  EXPECT_FALSE(model->coreFailure().has_value());
  EXPECT_EQ(provider_->stops, 0);
  // A later successful result publishes, and the status follows the provider's next report.
  CoreSnapshotProjection snapshot;
  snapshot.flows = {flowTo("127.0.0.1", 1)};
  model->refreshSnapshot();
  ASSERT_TRUE(core_->answer("loadSnapshot", snapshot));
  EXPECT_EQ(model->flows().size(), 1u);
  EXPECT_EQ(model->monitoringStatus().kind, K::kUnavailable);
}

// The flows stored from the last run reach the flow intake once, with the first snapshot, so the
// filter's live set can close those no longer open; later refreshes hand over nothing.
TEST_F(DashboardViewModelTest, TheFirstSnapshotsFlowsGoToTheIntakeOnce) {
  auto model = make();
  CoreSnapshotProjection snapshot;
  snapshot.flows = {flowTo("127.0.0.1", 1), flowTo("192.0.2.7", 2)};
  model->refreshSnapshot();
  ASSERT_TRUE(core_->answer("loadSnapshot", coreError("core.io")));
  // The failed load hands nothing over and does not use up the single chance, so the first
  // successful snapshot still counts as the first.
  EXPECT_TRUE(provider_->remembered.empty());
  model->refreshSnapshot();
  ASSERT_TRUE(core_->answer("loadSnapshot", snapshot));
  model->refreshSnapshot();
  ASSERT_TRUE(core_->answer("loadSnapshot", snapshot));
  // Each entry is the size of one handover. A single 2 means one call with both flows; a repeat at
  // the second refresh would have added another entry.
  EXPECT_EQ(provider_->remembered, std::vector<size_t>{2});
}
}  // namespace
}  // namespace velk::app::viewmodel
