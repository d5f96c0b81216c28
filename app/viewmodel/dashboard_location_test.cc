// The location databases in the dashboard state: opening at start, the update check, the
// hourly automatic loop and the setting that turns it on and off. Time is the fake clock's.

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "app/model/localization.h"
#include "app/model/test_language.h"
#include "app/services/location_update_failure.h"
#include "app/shell/dashboard_composition.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"

namespace velk::app::viewmodel {
namespace {

using testing::FakeCore;
using testing::FakeInventory;
using testing::FakeLocationUpdater;
using testing::FakeProvider;
using testing::TempSettings;
using DB = LocationDatabaseState::Kind;
using UP = LocationUpdateStatus::Kind;
using std::chrono::hours;
using std::chrono::seconds;

constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDayMs = 86'400'000;

services::LocationDatabaseFiles pair(std::string month) {
  return {"/data/dbip-city-lite-" + month + ".mmdb", "/data/dbip-asn-lite-" + month + ".mmdb",
          month, false};
}

std::optional<platform::SettingDate> checkedAt(int64_t unix_ms) {
  return platform::SettingDate{unix_ms};
}

ClientError failure(std::string code, std::string detail) {
  return VelkCoreClientError::operation(CoreFailure{std::move(code), std::move(detail)});
}

NetworkFlow flowTo(std::string address) {
  NetworkFlow flow;
  flow.application.name = "curl";
  flow.destination.ipAddress = std::move(address);
  flow.destination.port = 443;
  return flow;
}

TEST(LocationCheckDueTest, DueWhenNeverCheckedADayAgoOrInTheFuture) {
  struct Case {
    const char* name;
    std::optional<int64_t> last;
    bool due;
  };
  for (const Case& c : {
           Case{"never checked", std::nullopt, true},
           Case{"one hour in the future", kNow + 3'600'000, true},
           Case{"just now", kNow, false},
           Case{"86,399 s ago", kNow - kDayMs + 1'000, false},
           Case{"86,400 s ago", kNow - kDayMs, true},
           Case{"a year ago", kNow - 365 * kDayMs, true},
           Case{"the smallest stored date", INT64_MIN, true},
           Case{"the largest stored date", INT64_MAX, true},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<platform::SettingDate> last;
    if (c.last) last = platform::SettingDate{*c.last};
    EXPECT_EQ(locationCheckDue(last, kNow), c.due);
  }
}

class DashboardLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCurrentLanguage(UILanguage::kEnglish);
    platform::set_log_sink(log_);
  }
  void TearDown() override { platform::set_log_sink(nullptr); }

  std::shared_ptr<DashboardViewModel> make(bool withCore = true, bool withUpdater = true) {
    DashboardViewModel::Dependencies deps;
    deps.main = &main_;
    deps.defaults = &settings_.settings();
    deps.provider = std::make_shared<FakeProvider>();
    if (withCore) deps.core = core_;
    deps.inventory = std::make_shared<FakeInventory>();
    if (withUpdater) deps.locationUpdater = updater_;
    deps.locationWork = &work_;
    deps.flowWork = flowWork_;
    return shell::composeDashboard(std::move(deps));
  }
  void pump() {
    while (work_.run_until_idle() + main_.run_until_idle() > 0) {
    }
  }
  // Moves every clock on and runs what fell due.
  void advance(platform::Nanos step) {
    main_.advance(step);
    pump();
  }
  bool answerOpening(Result<Nothing> result) {
    if (core_->openings.empty() || !core_->openings.back().completion) return false;
    auto completion = std::move(core_->openings.back().completion);
    core_->openings.back().completion = nullptr;
    completion(std::move(result));
    pump();
    return true;
  }
  int logged(const std::string& format) {
    int n = 0;
    for (const auto& record : log_->records()) n += record.format == format;
    return n;
  }

  platform::FakeClock clock_{kNow};
  platform::ManualExecutor main_{clock_};
  platform::ManualExecutor work_{clock_};
  TempSettings settings_;
  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<FakeLocationUpdater> updater_ = std::make_shared<FakeLocationUpdater>();
  std::shared_ptr<platform::CapturingLogSink> log_ = std::make_shared<platform::CapturingLogSink>();
  platform::Executor* flowWork_ = nullptr;
};

TEST_F(DashboardLocationTest, WithoutCoreOrUpdaterTheDatabasesAreMissingAndNoLoopRuns) {
  for (auto [withCore, withUpdater] : {std::pair{false, true}, std::pair{true, false}}) {
    SCOPED_TRACE(withCore ? "no updater" : "no core");
    updater_ = std::make_shared<FakeLocationUpdater>();
    auto model = make(withCore, withUpdater);
    EXPECT_EQ(model->locationDatabase().kind, DB::kMissing);
    pump();
    advance(hours(3));
    EXPECT_FALSE(model->automaticLocationUpdatesRunning());
    EXPECT_EQ(updater_->currentFilesCalls, 0);
    EXPECT_TRUE(updater_->updates.empty());
  }
}

TEST_F(DashboardLocationTest, NoPairIsMissingLogsOnceAndTheFirstPassChecksAtOnce) {
  auto model = make();
  EXPECT_EQ(model->locationDatabase().kind, DB::kOpening);
  pump();
  EXPECT_EQ(model->locationDatabase().kind, DB::kMissing);
  EXPECT_EQ(logged("No offline IP location databases are bundled or downloaded."), 1);
  EXPECT_TRUE(model->automaticLocationUpdatesRunning());
  // Never checked: the first pass checks, with no month and the current time.
  ASSERT_EQ(updater_->updates.size(), 1u);
  EXPECT_EQ(updater_->updates[0].currentMonth, std::nullopt);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                updater_->updates[0].now.time_since_epoch())
                .count(),
            kNow);
  EXPECT_EQ(model->locationUpdate().kind, UP::kUpToDate);
  EXPECT_EQ(model->locationLastChecked(), checkedAt(kNow));
  EXPECT_EQ(settings_.settings().date(kLocationLastCheckedKey), model->locationLastChecked());
}

TEST_F(DashboardLocationTest, APairIsOpenedPublishedAndItsStaleNeighboursRemoved) {
  updater_->files = pair("2026-11");
  settings_.settings().set(kLocationLastCheckedKey, platform::SettingDate{kNow - 1'000});
  auto model = make();
  pump();
  ASSERT_EQ(core_->openings.size(), 1u);
  EXPECT_EQ(core_->openings[0].city, pair("2026-11").city);
  EXPECT_EQ(core_->openings[0].asn, pair("2026-11").asn);
  EXPECT_EQ(model->locationDatabase().kind, DB::kOpening);
  // A check asked for while the pair is being opened is ignored.
  model->checkForLocationDatabaseUpdate();
  pump();
  EXPECT_TRUE(updater_->updates.empty());

  ASSERT_TRUE(answerOpening(Nothing{}));
  EXPECT_EQ(model->locationDatabase().kind, DB::kAvailable);
  EXPECT_EQ(model->locationData(), pair("2026-11"));
  EXPECT_TRUE(model->geolocationWorker().databasesAvailable());
  ASSERT_EQ(updater_->removals.size(), 1u);
  EXPECT_EQ(updater_->removals[0], pair("2026-11"));
  // The loop runs; the last check was a second ago, so nothing is due.
  EXPECT_TRUE(model->automaticLocationUpdatesRunning());
  EXPECT_TRUE(updater_->updates.empty());
}

TEST_F(DashboardLocationTest, AFailedOpeningAtStartShowsTheReasonAndStillStartsTheLoop) {
  updater_->files = pair("2026-11");
  auto model = make();
  pump();
  ASSERT_TRUE(answerOpening(failure("core.geoip_open", "bad file")));
  EXPECT_EQ(
      model->locationDatabase(),
      LocationDatabaseState::failed(localizedDescription(failure("core.geoip_open", "bad file"))));
  EXPECT_FALSE(model->locationData().has_value());
  EXPECT_EQ(logged("Opening the offline IP location databases failed: %{public}s %{private}s"), 1);
  EXPECT_TRUE(model->automaticLocationUpdatesRunning());
  EXPECT_EQ(updater_->updates.size(), 1u);  // never checked before
}

TEST_F(DashboardLocationTest, TheLoopLooksHourlyAndChecksOnceADayIsOver) {
  // Checked 86,399 s ago... minus the hour: the first pass finds nothing due, the second one does.
  settings_.settings().set(kLocationLastCheckedKey,
                           platform::SettingDate{kNow - kDayMs + 3'600'000});
  auto model = make();
  pump();
  EXPECT_TRUE(updater_->updates.empty());
  advance(seconds(3'599));
  EXPECT_TRUE(updater_->updates.empty());
  advance(seconds(1));
  ASSERT_EQ(updater_->updates.size(), 1u);
  // Checked now: a day of passes goes by without another check.
  advance(hours(23));
  EXPECT_EQ(updater_->updates.size(), 1u);
  advance(hours(1));
  EXPECT_EQ(updater_->updates.size(), 2u);
}

TEST_F(DashboardLocationTest, ALastCheckInTheFutureIsDueAtTheNextPass) {
  settings_.settings().set(kLocationLastCheckedKey, platform::SettingDate{kNow + 3'600'000});
  auto model = make();
  pump();
  EXPECT_EQ(updater_->updates.size(), 1u);
}

TEST_F(DashboardLocationTest, TurningAutomaticUpdatesOffCancelsTheLoopAndOnStartsANewOne) {
  settings_.settings().set(kLocationLastCheckedKey, platform::SettingDate{kNow});
  auto model = make();
  pump();
  ASSERT_TRUE(model->automaticLocationUpdatesRunning());
  model->setLocationAutoUpdate(false);
  EXPECT_FALSE(model->locationAutoUpdate());
  EXPECT_EQ(settings_.settings().boolean(kLocationAutoUpdateKey), false);
  EXPECT_FALSE(model->automaticLocationUpdatesRunning());
  advance(hours(48));
  EXPECT_TRUE(updater_->updates.empty());

  // On again: the new loop's first pass runs at once and finds the check due.
  model->setLocationAutoUpdate(true);
  EXPECT_EQ(settings_.settings().boolean(kLocationAutoUpdateKey), true);
  pump();
  EXPECT_EQ(updater_->updates.size(), 1u);
  // Only one loop: switching on twice does not double the passes.
  model->setLocationAutoUpdate(true);
  advance(hours(24));
  EXPECT_EQ(updater_->updates.size(), 2u);
}

TEST_F(DashboardLocationTest, StoredOffStartsNoLoop) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  auto model = make();
  pump();
  EXPECT_FALSE(model->automaticLocationUpdatesRunning());
  EXPECT_TRUE(updater_->updates.empty());
}

TEST_F(DashboardLocationTest, TwoChecksInARowStartOne) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  auto model = make();
  pump();
  model->checkForLocationDatabaseUpdate();
  EXPECT_EQ(model->locationUpdate().kind, UP::kChecking);
  model->checkForLocationDatabaseUpdate();
  pump();
  EXPECT_EQ(updater_->updates.size(), 1u);
  EXPECT_EQ(model->locationUpdate().kind, UP::kUpToDate);
}

TEST_F(DashboardLocationTest, AFailedCheckShowsTheReasonAndLeavesTheLastCheckAlone) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  settings_.settings().set(kLocationLastCheckedKey, platform::SettingDate{kNow - 5});
  auto model = make();
  pump();
  const ClientError error = PlatformError{"velk.location-update", 1, "HTTP 503"};
  updater_->nextUpdate = error;
  model->checkForLocationDatabaseUpdate();
  pump();
  EXPECT_EQ(model->locationUpdate(), LocationUpdateStatus::failed(error));
  EXPECT_EQ(model->locationLastChecked(), checkedAt(kNow - 5));
  EXPECT_EQ(settings_.settings().date(kLocationLastCheckedKey), checkedAt(kNow - 5));
  EXPECT_EQ(logged("IP location database update failed: %{public}s %{private}s"), 1);
  // A failed check can be retried.
  updater_->nextUpdate = LocationUpdating::Outcome{};
  model->checkForLocationDatabaseUpdate();
  pump();
  EXPECT_EQ(model->locationUpdate().kind, UP::kUpToDate);
}

// A download broken in the network keeps its error, not a text: the words shown are made from
// it when read, ours for its kind and in the language in force, and libcurl's stay in the log.
TEST_F(DashboardLocationTest, ADownloadFailureIsShownInOurWordsInTheLanguageInForce) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  auto model = make();
  pump();
  const ClientError error = PlatformError{"curl", 6, "Couldn't resolve host name"};
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    updater_->nextUpdate = error;
    model->checkForLocationDatabaseUpdate();
    pump();
  }
  ASSERT_EQ(model->locationUpdate(), LocationUpdateStatus::failed(error));
  const ClientError& kept = *model->locationUpdate().error;
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(services::locationUpdateFailureText(kept), "找不到下载服务器的主机。");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(services::locationUpdateFailureText(kept),
            "The download server's host could not be found.");
  EXPECT_EQ(logged("IP location database update failed: %{public}s %{private}s"), 1);
}

// With a worker for the flows, filling in the known locations, comparing with the published
// list and finding the destinations to look up all happen there; the main thread only swaps
// in the newest finished list and queues its addresses.
TEST_F(DashboardLocationTest, TheFlowsLocationPassRunsOnItsWorkerAndOnlyTheNewestIsPublished) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  updater_->files = pair("2026-10");
  platform::ManualExecutor flows(clock_);
  flowWork_ = &flows;
  auto model = make();
  pump();
  ASSERT_TRUE(answerOpening(Nothing{}));
  int flowChanges = 0;
  model->setObserver([&](DashboardProperty p) { flowChanges += p == DashboardProperty::kFlows; });

  CoreSnapshotProjection projection;
  projection.flows = {flowTo("8.8.8.8")};
  model->apply(projection);
  projection.flows.push_back(flowTo("1.1.1.1"));
  projection.flows.push_back(flowTo("127.0.0.1"));
  model->apply(projection);
  pump();
  EXPECT_TRUE(model->flows().empty());  // nothing done on the main thread
  EXPECT_TRUE(core_->lookups.empty());
  EXPECT_EQ(flows.pending(), 2u);

  std::thread([&flows] { flows.run_until_idle(); }).join();
  EXPECT_TRUE(model->flows().empty());  // nothing published off the main thread
  EXPECT_EQ(flowChanges, 0);
  pump();
  ASSERT_EQ(model->flows().size(), 3u);  // the newest only, once
  EXPECT_EQ(flowChanges, 1);
  // Each public destination once, in order; the loopback one never.
  ASSERT_EQ(core_->lookups.size(), 1u);
  EXPECT_EQ(core_->lookups[0].address, "8.8.8.8");
  IPGeolocation us;
  us.countryCode = "US";
  core_->lookups[0].completion(std::optional<IPGeolocation>(us));
  pump();
  ASSERT_EQ(core_->lookups.size(), 2u);
  EXPECT_EQ(core_->lookups[1].address, "1.1.1.1");
  core_->lookups[1].completion(std::optional<IPGeolocation>());
  pump();
  ASSERT_TRUE(model->flows()[0].destination.geolocation.has_value());
  EXPECT_EQ(flowChanges, 2);

  // The core's next snapshot knows no locations: the worker fills in the known one, finds
  // the list unchanged, and the published list stays as it is, pointer and all.
  const auto published = model->sharedFlows();
  model->apply(projection);
  std::thread([&flows] { flows.run_until_idle(); }).join();
  pump();
  EXPECT_EQ(model->sharedFlows(), published);
  EXPECT_EQ(flowChanges, 2);
  EXPECT_EQ(core_->lookups.size(), 2u);  // nothing asked twice

  // A location learned while a pass is under way is not lost: the pass runs again over it.
  projection.flows.push_back(flowTo("9.9.9.9"));
  model->apply(projection);
  std::thread([&flows] { flows.run_until_idle(); }).join();
  pump();
  ASSERT_EQ(core_->lookups.size(), 3u);
  model->apply(projection);  // a pass under way while the answer lands
  core_->lookups[2].completion(std::optional<IPGeolocation>(us));
  pump();
  while (flows.run_until_idle() + main_.run_until_idle() > 0) {
  }
  ASSERT_EQ(model->flows().size(), 4u);
  EXPECT_TRUE(model->flows()[0].destination.geolocation.has_value());
  EXPECT_TRUE(model->flows()[3].destination.geolocation.has_value());
}

TEST_F(DashboardLocationTest, AnInstalledPairIsOpenedAndEveryDestinationLookedUpAgain) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  updater_->files = pair("2026-10");
  auto model = make();
  pump();
  ASSERT_TRUE(answerOpening(Nothing{}));

  // A located destination from the old pair.
  CoreSnapshotProjection projection;
  projection.flows = {flowTo("8.8.8.8")};
  model->apply(projection);
  pump();
  ASSERT_EQ(core_->lookups.size(), 1u);
  IPGeolocation old;
  old.countryCode = "US";
  core_->lookups[0].completion(std::optional<IPGeolocation>(old));
  pump();
  ASSERT_TRUE(model->flows()[0].destination.geolocation.has_value());

  updater_->nextUpdate = LocationUpdating::Outcome{pair("2026-12")};
  clock_.advance(seconds(30));
  model->checkForLocationDatabaseUpdate();
  pump();
  ASSERT_EQ(updater_->updates.size(), 1u);
  EXPECT_EQ(updater_->updates[0].currentMonth, std::optional<std::string>("2026-10"));
  EXPECT_EQ(model->locationLastChecked(), checkedAt(kNow + 30'000));
  EXPECT_EQ(model->locationUpdate().kind, UP::kChecking);  // until the core has opened it
  ASSERT_EQ(core_->openings.size(), 2u);
  EXPECT_EQ(core_->openings[1].city, pair("2026-12").city);
  ASSERT_TRUE(answerOpening(Nothing{}));

  EXPECT_EQ(model->locationUpdate(), LocationUpdateStatus::updated("2026-12"));
  EXPECT_EQ(model->locationData(), pair("2026-12"));
  // The old location is gone; country stays until the new answer; the address is queued again.
  EXPECT_FALSE(model->flows()[0].destination.geolocation.has_value());
  EXPECT_EQ(model->flows()[0].destination.countryCode, std::optional<std::string>("US"));
  EXPECT_EQ(model->geolocationWorker().cacheSize(), 0u);
  ASSERT_EQ(core_->lookups.size(), 2u);
  EXPECT_EQ(core_->lookups[1].address, "8.8.8.8");
  EXPECT_EQ(updater_->removals.back(), pair("2026-12"));
}

TEST_F(DashboardLocationTest, AnInstalledPairTheCoreCannotOpenIsAFailedUpdate) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  updater_->files = pair("2026-10");
  auto model = make();
  pump();
  ASSERT_TRUE(answerOpening(Nothing{}));
  updater_->nextUpdate = LocationUpdating::Outcome{pair("2026-12")};
  model->checkForLocationDatabaseUpdate();
  pump();
  ASSERT_TRUE(answerOpening(failure("core.geoip_open", "truncated")));
  EXPECT_EQ(model->locationUpdate(),
            LocationUpdateStatus::failed(failure("core.geoip_open", "truncated")));
  // The pair in use stays the old one.
  EXPECT_EQ(model->locationDatabase().kind, DB::kAvailable);
  EXPECT_EQ(model->locationData(), pair("2026-10"));
}

TEST_F(DashboardLocationTest, AnInstalledPairWithoutCoreEndsTheCheckWithTheReason) {
  settings_.settings().set(kLocationAutoUpdateKey, false);
  auto model = make(false, true);
  updater_->nextUpdate = LocationUpdating::Outcome{pair("2026-12")};
  model->checkForLocationDatabaseUpdate();
  pump();
  EXPECT_EQ(model->locationUpdate(),
            LocationUpdateStatus::failed(localize("本地 Velk Core 不可用。")));
  // The check ended: another one is accepted.
  updater_->nextUpdate = LocationUpdating::Outcome{};
  model->checkForLocationDatabaseUpdate();
  pump();
  EXPECT_EQ(model->locationUpdate().kind, UP::kUpToDate);
}

TEST_F(DashboardLocationTest, AnswersForAViewModelThatIsGoneChangeNothing) {
  updater_->files = pair("2026-11");
  auto model = make();
  work_.run_until_idle();  // the updater answered; the main thread has not seen it yet
  model.reset();
  pump();
  EXPECT_TRUE(core_->openings.empty());
  EXPECT_TRUE(updater_->removals.empty());
}

}  // namespace
}  // namespace velk::app::viewmodel
