// The dashboard state's decisions, clearing and destination lookups as wired to its own
// published state, over a core that answers on the test's pump.

#include <gtest/gtest.h>

#include "app/model/localization.h"
#include "app/viewmodel/dashboard_composition.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::viewmodel {
namespace {

using testing::FakeCore;
using testing::FakeInventory;
using testing::FakeLocationUpdater;
using testing::FakeProvider;
using testing::TempSettings;
using K = MonitoringStatus::Kind;

// Builds the error a core operation fails with. The default detail is for tests in which only the
// code matters.
ClientError coreError(std::string code, std::string detail = "detail") {
  return VelkCoreClientError::operation(CoreFailure{std::move(code), std::move(detail)});
}

// The program's name doubles as its stable ID, so flows with different `app` values belong to
// different programs.
NetworkFlow flowTo(std::string address, std::string app = "curl") {
  NetworkFlow flow;
  flow.application.name = app;
  flow.application.stableID = app;
  flow.destination.ipAddress = std::move(address);
  flow.destination.port = 443;
  return flow;
}

// Without a path the finding has no trust subject, which is how the batch test gets a finding that
// cannot be approved.
SecurityFinding finding(std::string id, std::optional<std::string> subjectPath) {
  SecurityFinding f;
  f.id = std::move(id);
  f.ruleID = "NET-001";
  f.severity = RiskLevel::kMedium;
  if (subjectPath) {
    TrustSubject subject;
    subject.executablePath = *subjectPath;
    f.trustSubject = subject;
  }
  return f;
}

// Composes the real dashboard and services over a fake core. Calls to the core wait until a test
// answers them, and work posted to the executor waits until the test runs it, so a test can look
// at the state between a request and its answer.
class DashboardDecisionsTest : public ::testing::Test {
 protected:
  // Error texts are localized, so the language is fixed before each test.
  void SetUp() override { setCurrentLanguage(UILanguage::kEnglish); }

  // Without a core, `initError` is the reason the dashboard has for the core's absence. The fakes
  // stay reachable through the fixture, so a test can answer calls after the model is made.
  std::shared_ptr<DashboardViewModel> make(bool withCore = true,
                                           std::optional<std::string> initError = {}) {
    DashboardViewModel::Dependencies deps;
    deps.main = &main_;
    deps.defaults = &settings_.settings();
    deps.provider = provider_;
    if (withCore) deps.core = core_;
    deps.coreInitializationError = std::move(initError);
    deps.inventory = std::make_shared<FakeInventory>();
    deps.locationUpdater = updater_;
    // Location work shares the main executor, so one run_until_idle() drives both.
    deps.locationWork = &main_;
    deps.summaryLocale = QLocale(QLocale::English, QLocale::UnitedStates);
    auto model = viewmodel::composeDashboard(std::move(deps));
    // Runs what the composition posted, such as the request for the notification authorization, so
    // that a test starts from a settled state.
    main_.run_until_idle();
    return model;
  }

  platform::FakeClock clock_;
  // The executor is built on the clock, so the clock has to be declared before it.
  platform::ManualExecutor main_{clock_};
  TempSettings settings_;
  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeLocationUpdater> updater_ = std::make_shared<FakeLocationUpdater>();
};

TEST_F(DashboardDecisionsTest, ABatchOfApprovalsPublishesOnceAndReloadsTheSnapshot) {
  auto model = make();
  model->trustFindings(
      {finding("a", "/bin/a"), finding("b", std::nullopt), finding("c", "/bin/c")});
  // Three findings give two calls: "b" has no trust subject and is left out, also from the total
  // in the error text.
  ASSERT_EQ(core_->count("updateTrustList"), 2);
  ASSERT_TRUE(core_->answer("updateTrustList", coreError("core.io", "disk full")));
  // Not yet: one answer is still out.
  EXPECT_FALSE(model->trustUpdateError().has_value());
  EXPECT_EQ(core_->count("loadSnapshot"), 0);
  // The second answer completes the batch. Its success does not hide the earlier failure, so the
  // text reads 1 not saved out of 2.
  ASSERT_TRUE(core_->answer("updateTrustList", CoreSnapshotProjection{}));
  ASSERT_TRUE(model->trustUpdateError().has_value());
  EXPECT_EQ(*model->trustUpdateError(),
            localizedFormat(
                "%@ 项认可没有保存，共 %@ 项：%@",
                {int64_t{1}, int64_t{2}, localizedDescription(coreError("core.io", "disk full"))}));
  // The batch asks for one reload, not one for each approval.
  ASSERT_EQ(core_->count("loadSnapshot"), 1);
  // The reload goes through the ordinary handling: a failure shows, collection is not stopped.
  ASSERT_TRUE(core_->answer("loadSnapshot", coreError("core.io")));
  EXPECT_EQ(model->monitoringStatus().kind, K::kUnavailable);
  EXPECT_FALSE(model->coreFailure().has_value());
}

// The four decisions each have an error of their own, and each shows the text the dashboard was
// given for the missing core.
TEST_F(DashboardDecisionsTest, WithoutCoreEveryDecisionShowsWhyInItsOwnError) {
  auto model = make(false, "the store is locked");
  model->setBlocked("/bin/a", true);
  model->setTrust("NET-001", TrustSubject{}, true);
  model->updateRuleSetting("NET-001", false, std::nullopt, false);
  model->setStorageLimit(100);
  for (const auto* error : {&model->blockUpdateError(), &model->trustUpdateError(),
                            &model->ruleUpdateError(), &model->storageLimitError()}) {
    EXPECT_EQ(*error, std::optional<std::string>("the store is locked"));
  }
  // The refused limit of 100 is not kept; the value shown stays at 50.
  EXPECT_EQ(model->storageLimit(), 50);
}

TEST_F(DashboardDecisionsTest, RuleResultsReachTheirErrorAndApplyTheSnapshot) {
  auto model = make();
  model->updateRuleSetting("NET-001", false, RiskLevel::kHigh, true);
  // The failure is set up first, so that the success handed back below has an error to clear.
  ASSERT_TRUE(core_->answer("updateRuleSetting", coreError("core.unknown_rule")));
  EXPECT_EQ(model->ruleUpdateError(),
            std::optional<std::string>(localizedDescription(coreError("core.unknown_rule"))));
  // The rules screen may also hand a result of its own call back.
  CoreSnapshotProjection projection;
  projection.findings = {finding("a", "/bin/a")};
  // One successful result does two things: it clears the rule error and applies its snapshot,
  // which brings the finding into the list.
  model->handleRuleUpdateResult(projection);
  EXPECT_FALSE(model->ruleUpdateError().has_value());
  EXPECT_EQ(model->findings().size(), 1u);
}

// Clearing treats observed data and the user's decisions differently: flows, findings and
// capabilities go, while blocked programs, trusted behaviors and rules stay.
TEST_F(DashboardDecisionsTest, ClearingWithoutCoreEmptiesTheSnapshotListsButKeepsDecisions) {
  auto model = make(false);
  CoreSnapshotProjection projection;
  projection.flows = {flowTo("192.0.2.1")};
  projection.findings = {finding("a", "/bin/a")};
  projection.capabilities.networkMetadata = true;
  BlockedProgram blocked;
  blocked.executablePath = "/bin/a";
  projection.blockedPrograms = {blocked};
  TrustedBehavior trusted;
  trusted.ruleID = "NET-001";
  projection.trustedBehaviors = {trusted};
  DetectionRule rule;
  rule.id = "NET-001";
  projection.rules = {rule};
  // Applying a projection directly fills the state although there is no core to load it from.
  model->apply(projection);
  // The program of the flow, and the blocked one, listed though no flow of its is held.
  ASSERT_EQ(model->applicationSummaries().size(), 2u);

  model->clearLocalData();
  EXPECT_TRUE(model->flows().empty());
  EXPECT_TRUE(model->findings().empty());
  EXPECT_EQ(model->coreCapabilities(), CoreCapabilitySummary{});
  // The program seen before is gone with the data; the blocked one stays listed, by its
  // path, counting nothing.
  ASSERT_EQ(model->applicationSummaries().size(), 1u);
  EXPECT_EQ(model->applicationSummaries()[0].application.executablePath,
            std::optional<std::string>("/bin/a"));
  EXPECT_EQ(model->applicationSummaries()[0].connectionCount, 0);
  EXPECT_EQ(model->blockedPrograms().size(), 1u);
  EXPECT_EQ(model->trustedBehaviors().size(), 1u);
  EXPECT_EQ(model->rules().size(), 1u);
}

// With a core the lists are not simply emptied on the spot; the core is asked, and its answer goes
// through the ordinary snapshot handling.
TEST_F(DashboardDecisionsTest, ClearingWithCoreAsksTheCoreAndShowsItsSnapshot) {
  auto model = make();
  model->clearLocalData();
  ASSERT_EQ(core_->count("clearLocalData"), 1);
  CoreSnapshotProjection empty;
  ASSERT_TRUE(core_->answer("clearLocalData", empty));
  // An optional holding an empty list means that an empty block list was sent, which differs from
  // no list having been sent at all.
  EXPECT_EQ(model->sentBlockList(),
            std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  // A failed clearing is shown but stops nothing.
  model->clearLocalData();
  ASSERT_TRUE(core_->answer("clearLocalData", coreError("core.io")));
  EXPECT_EQ(model->monitoringStatus().kind, K::kUnavailable);
  EXPECT_FALSE(model->coreFailure().has_value());
}

// Follows one address from a flow to its location: nothing before the databases open, then one
// lookup, then the kept result, and finally an answer that comes too late.
TEST_F(DashboardDecisionsTest, PublicDestinationsAreLookedUpOnceTheDatabasesAreOpen) {
  updater_->files = services::LocationDatabaseFiles{"/c.mmdb", "/a.mmdb", "2026-11", false};
  settings_.settings().set(kLocationAutoUpdateKey, false);
  auto model = make();
  // Before the pair is open nothing is looked up.
  model->ingestFlow(flowTo("8.8.8.8"));
  main_.run_until_idle();
  // The executor has run by now, so the missing lookup is not just work still waiting in the
  // queue.
  EXPECT_TRUE(core_->lookups.empty());
  ASSERT_EQ(core_->openings.size(), 1u);
  core_->openings[0].completion(Nothing{});
  main_.run_until_idle();
  // Opening queued the destinations already shown (none yet); a snapshot queues its own,
  // public addresses only, each once.
  CoreSnapshotProjection projection;
  projection.flows = {flowTo("8.8.8.8"), flowTo("10.0.0.1"), flowTo("8.8.8.8", "dig")};
  model->apply(projection);
  main_.run_until_idle();
  ASSERT_EQ(core_->lookups.size(), 1u);
  EXPECT_EQ(core_->lookups[0].address, "8.8.8.8");
  IPGeolocation location;
  location.countryCode = "US";
  core_->lookups[0].completion(std::optional<IPGeolocation>(location));
  main_.run_until_idle();
  EXPECT_EQ(model->flows()[0].destination.countryCode, std::optional<std::string>("US"));
  EXPECT_EQ(model->flows()[2].destination.countryCode, std::optional<std::string>("US"));
  EXPECT_FALSE(model->flows()[1].destination.geolocation.has_value());

  // A later snapshot gets the known location without another lookup.
  model->apply(projection);
  main_.run_until_idle();
  EXPECT_EQ(core_->lookups.size(), 1u);
  EXPECT_TRUE(model->flows()[0].destination.geolocation.has_value());

  // Pausing abandons the running lookups: a late answer publishes nothing.
  projection.flows = {flowTo("1.1.1.1")};
  model->apply(projection);
  main_.run_until_idle();
  ASSERT_EQ(core_->lookups.size(), 2u);
  // The order matters: monitoring stops while the lookup is out, and its answer comes afterwards.
  // The flow is still listed, so an answer that was let through would show on it.
  model->stopMonitoring();
  core_->lookups[1].completion(std::optional<IPGeolocation>(location));
  main_.run_until_idle();
  EXPECT_FALSE(model->flows()[0].destination.geolocation.has_value());
}

}  // namespace
}  // namespace velk::app::viewmodel
