/*
 * Checks what a user's decisions do (approving findings, blocking programs, limiting storage,
 * clearing data) and how the alert banner picks a finding and times out. The Decisions tests share
 * one pattern: call a method, look at the requests FakeCore has queued, run their completions in a
 * chosen order, then read what FakeHost recorded. No request is answered on its own, so the state
 * between two answers can be checked too. Failures come from failure(), and a default
 * CoreSnapshotProjection stands for success. The banner timer test replaces time as well, with a
 * clock it moves through advance().
 */
#include "app/services/decisions.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>

#include "app/model/test_language.h"
#include "app/services/alert_banner.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::services {
namespace {

// Keeps each call's completion so a test answers them in the order it wants.
class FakeCore final : public DecisionCore {
 public:
  struct Call {
    std::string what;
    std::string detail;
    SnapshotCompletion completion;
  };
  void updateBlockList(std::string path, bool blocked, std::optional<std::string>,
                       SnapshotCompletion c) override {
    // The sign at the end is the new state: blocking "/bin/x" is recorded as "/bin/x+", unblocking
    // it as "/bin/x-". The optional argument isn't kept, so tests can't check it through this
    // fake.
    calls.push_back({"block", path + (blocked ? "+" : "-"), std::move(c)});
  }
  void updateTrustList(std::string rule_id, TrustSubject subject, bool trusted,
                       SnapshotCompletion c) override {
    calls.push_back(
        {"trust", rule_id + "|" + subject.executablePath + (trusted ? "+" : "-"), std::move(c)});
  }
  void updateRuleSetting(std::string rule_id, bool, std::optional<RiskLevel>, bool,
                         SnapshotCompletion c) override {
    calls.push_back({"rule", rule_id, std::move(c)});
  }
  void setDatabaseLimit(uint64_t bytes, SnapshotCompletion c) override {
    calls.push_back({"limit", std::to_string(bytes), std::move(c)});
  }
  void clearLocalData(SnapshotCompletion c) override {
    calls.push_back({"clear", "", std::move(c)});
  }
  void loadSnapshot(SnapshotCompletion c) override { calls.push_back({"load", "", std::move(c)}); }

  // In request order, so calls[n] is the n-th request counted from zero. Answering one doesn't
  // remove it, which lets the size show whether an answer led to a further request.
  std::vector<Call> calls;
};

// Records what the service reports. Reading errors[which] inserts an empty entry when there is
// none, so an empty error can mean cleared or never written; a test that needs the difference
// checks error_writes or puts an old text in first.
class FakeHost final : public DecisionHost {
 public:
  void setDecisionError(DecisionError which, std::optional<std::string> text) override {
    errors[which] = std::move(text);
    ++error_writes;
  }
  void apply(const CoreSnapshotProjection&) override { ++applied; }
  void handleCoreResult(const SnapshotResult& result, bool stop) override {
    core_results.push_back(result.ok());
    // Checked here so that a stop request fails whichever test caused it, while core_results keeps
    // only success or failure.
    EXPECT_FALSE(stop);
  }
  std::optional<std::string> coreInitializationError() const override { return init_error; }
  void setStorageLimit(int64_t mb) override { storage_limit = mb; }
  void forgetGeolocations() override { ++forgot; }
  void clearPublishedLists() override { ++cleared; }

  std::map<DecisionError, std::optional<std::string>> errors;
  int error_writes = 0;
  int applied = 0;
  std::vector<bool> core_results;
  std::optional<std::string> init_error;
  // Differs from the 100 and 200 the storage test asks for, so a value still at 50 shows that
  // nothing was taken over early.
  int64_t storage_limit = 50;
  int forgot = 0;
  int cleared = 0;
};

SnapshotResult failure(std::string code, std::string detail) {
  return VelkCoreClientError::operation(CoreFailure{std::move(code), std::move(detail)});
}

// Without a path the finding has no trust subject, which is what makes it impossible to approve.
SecurityFinding findingFor(const std::string& rule, std::optional<std::string> path) {
  SecurityFinding f;
  f.ruleID = rule;
  if (path) f.trustSubject = TrustSubject{*path, "signer"};
  return f;
}

class DecisionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing a file. A file
    // left by an earlier process with the same id is removed before Settings opens it, so each
    // test starts with no stored values.
    settings_file_ = std::filesystem::temp_directory_path() /
                     ("velk-decisions-" + std::to_string(::getpid()) + ".ini");
    std::filesystem::remove(settings_file_);
    settings_ = std::make_unique<platform::Settings>(settings_file_);
  }
  void TearDown() override { std::filesystem::remove(settings_file_); }

  // The expected texts are written out in English, so the language must not depend on the machine.
  ScopedLanguage language_{UILanguage::kEnglish};
  std::filesystem::path settings_file_;
  std::unique_ptr<platform::Settings> settings_;
  // The fakes belong to the fixture and so outlive the Decisions object each test creates in its
  // body, which keeps a pointer or reference to them.
  FakeCore core_;
  FakeHost host_;
};

TEST_F(DecisionsTest, BatchWithOneFailurePublishesOnceAfterTheLastAnswer) {
  Decisions decisions(&core_, host_, *settings_);
  // The middle finding has no program and is skipped, so three findings give two requests. It also
  // doesn't count in the error text, which says "1 of 2" and not "1 of 3".
  decisions.trustFindings(
      {findingFor("r1", "/bin/a"), findingFor("r2", std::nullopt), findingFor("r3", "/bin/c")});
  ASSERT_EQ(core_.calls.size(), 2u);
  EXPECT_EQ(core_.calls[0].detail, "r1|/bin/a+");
  EXPECT_EQ(core_.calls[1].detail, "r3|/bin/c+");

  core_.calls[0].completion(failure("core.store", "disk full"));
  // The first answer already failed, yet nothing is shown and no snapshot is loaded while another
  // answer is outstanding.
  EXPECT_EQ(host_.error_writes, 0);
  EXPECT_EQ(core_.calls.size(), 2u);
  core_.calls[1].completion(CoreSnapshotProjection{});
  EXPECT_EQ(host_.applied, 0);  // a batch's own snapshots are not applied
  ASSERT_TRUE(host_.errors[DecisionError::kTrust].has_value());
  const std::string expected = std::string("1 of 2 approvals weren't saved: ") +
                               localizedDescription(failure("core.store", "disk full").error());
  EXPECT_EQ(*host_.errors[DecisionError::kTrust], expected);
  // The batch ends with a single load, which brings in the state after all approvals at once.
  ASSERT_EQ(core_.calls.size(), 3u);
  EXPECT_EQ(core_.calls[2].what, "load");
  core_.calls[2].completion(CoreSnapshotProjection{});
  // Only the load's result reaches handleCoreResult. The failed approval is reported through the
  // trust error alone, otherwise a false would stand here too.
  EXPECT_EQ(host_.core_results, std::vector<bool>{true});
}

TEST_F(DecisionsTest, BatchInChineseNamesFailuresTotalAndFirstReason) {
  // Takes over from the fixture's English for this test, and must be in place before the batch
  // text is built.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  Decisions decisions(&core_, host_, *settings_);
  decisions.trustFindings({findingFor("r1", "/a"), findingFor("r2", "/b"), findingFor("r3", "/c")});
  // Answers arrive in the order third, first, second. The reason shown is that of the first
  // failure to arrive, "third", although "second" was requested earlier; the counts are two
  // failures of three.
  core_.calls[2].completion(failure("x.third", "third"));
  core_.calls[0].completion(CoreSnapshotProjection{});
  core_.calls[1].completion(failure("x.second", "second"));
  EXPECT_EQ(
      *host_.errors[DecisionError::kTrust],
      "2 项认可没有保存，共 3 项：" + localizedDescription(failure("x.third", "third").error()));
}

TEST_F(DecisionsTest, BatchWithoutFailuresClearsAnEarlierError) {
  Decisions decisions(&core_, host_, *settings_);
  // Without an old text the last check would also pass if the service never touched the error. The
  // old text has to survive the first answer and go only with the second.
  host_.errors[DecisionError::kTrust] = "old";
  decisions.trustFindings({findingFor("r1", "/a"), findingFor("r2", "/b")});
  core_.calls[0].completion(CoreSnapshotProjection{});
  EXPECT_EQ(host_.errors[DecisionError::kTrust], "old");
  core_.calls[1].completion(CoreSnapshotProjection{});
  EXPECT_EQ(host_.errors[DecisionError::kTrust], std::nullopt);
}

TEST_F(DecisionsTest, NoFindingWithAProgramOrNoCore) {
  // An empty list and a list without any program give the same text. With no core, the host's
  // initialization error is shown when there is one, else the general sentence.
  struct Case {
    bool with_core;
    std::optional<std::string> init_error;
    std::vector<SecurityFinding> findings;
    std::string text;
  } cases[] = {
      {true, {}, {}, "These findings have no identifiable program, so they can't be approved."},
      {true,
       {},
       {findingFor("r", std::nullopt)},
       "These findings have no identifiable program, so they can't be approved."},
      {false, {}, {findingFor("r", "/a")}, "The local Velk Core is unavailable."},
      {false, "could not open", {findingFor("r", "/a")}, "could not open"},
  };
  for (const auto& c : cases) {
    // Fresh fakes for each case, so an error or request from one row can't satisfy the checks of
    // the next.
    FakeCore core;
    FakeHost host;
    host.init_error = c.init_error;
    Decisions decisions(c.with_core ? &core : nullptr, host, *settings_);
    decisions.trustFindings(c.findings);
    EXPECT_TRUE(core.calls.empty());
    EXPECT_EQ(host.errors[DecisionError::kTrust], c.text);
  }
}

TEST_F(DecisionsTest, AnswersAfterTheServiceIsGoneChangeNothing) {
  auto decisions = std::make_unique<Decisions>(&core_, host_, *settings_);
  decisions->trustFindings({findingFor("r1", "/a")});
  decisions->setBlocked("/a", true, std::nullopt);
  // Two requests are still open when the service is destroyed. Their completions stay callable in
  // the fake, so they must notice that their owner is gone: one brings a failure and one a
  // success, and neither may write an error or request a load.
  decisions.reset();
  core_.calls[0].completion(failure("a.b", "c"));
  core_.calls[1].completion(CoreSnapshotProjection{});
  EXPECT_EQ(host_.error_writes, 0);
  EXPECT_EQ(core_.calls.size(), 2u);
}

TEST_F(DecisionsTest, BlockResults) {
  Decisions decisions(&core_, host_, *settings_);
  decisions.setBlocked("/bin/x", true, "rule");
  // This code has its own explanation for the user, so the core's detail "system" doesn't appear.
  // The next failure has another code and falls back to the general description.
  core_.calls[0].completion(failure("core.not_blockable", "system"));
  EXPECT_EQ(host_.errors[DecisionError::kBlock],
            "This is a system program or runs from an App Translocation path. Velk won't "
            "block it.");
  decisions.setBlocked("/bin/x", true, "rule");
  core_.calls[1].completion(failure("core.other", "nope"));
  EXPECT_EQ(host_.errors[DecisionError::kBlock],
            localizedDescription(failure("core.other", "nope").error()));
  decisions.setBlocked("/bin/x", false, std::nullopt);
  core_.calls[2].completion(CoreSnapshotProjection{});
  EXPECT_EQ(host_.errors[DecisionError::kBlock], std::nullopt);
  // Of the three answers only the successful one carries a snapshot to apply. Unlike an approval
  // batch, a single block request applies its own snapshot.
  EXPECT_EQ(host_.applied, 1);
}

TEST_F(DecisionsTest, StorageLimitKeepsTheLastAcceptedValue) {
  Decisions decisions(&core_, host_, *settings_);
  decisions.setStorageLimit(100);
  // The limit is given in megabytes and sent in bytes: 100 * 1048576 = 104857600.
  EXPECT_EQ(core_.calls[0].detail, "104857600");
  EXPECT_EQ(host_.storage_limit, 50);  // unchanged until the core answers
  core_.calls[0].completion(CoreSnapshotProjection{});
  EXPECT_EQ(host_.storage_limit, 100);
  EXPECT_EQ(settings_->integer(kDatabaseLimitSettingKey), 100);

  decisions.setStorageLimit(200);
  core_.calls[1].completion(failure("core.limit", "too small"));
  // A refused limit leaves both copies, the host's and the stored setting, at the last accepted
  // 100, so they can't drift apart.
  EXPECT_EQ(host_.storage_limit, 100);
  EXPECT_EQ(settings_->integer(kDatabaseLimitSettingKey), 100);
  EXPECT_TRUE(host_.errors[DecisionError::kStorageLimit].has_value());

  // A limit past what fits 64 bits as bytes is clamped, never wrapped.
  decisions.setStorageLimit(std::numeric_limits<int64_t>::max());
  // Both factors are converted before multiplying so that the product is computed in unsigned 64
  // bits.
  EXPECT_EQ(core_.calls[2].detail,
            std::to_string(uint64_t(kMaxStorageLimitMB) * uint64_t(kBytesPerMegabyte)));
}

TEST(EnforcementStateTest, Table) {
  using K = MonitoringStatus::Kind;
  // An active rule counts as applied whatever the monitoring state, as the first two rows show.
  // For an inactive one the kind decides: stopped means the filter is off, running means the rule
  // isn't synced, and the remaining kinds leave it unconfirmed.
  struct Case {
    bool active;
    K kind;
    EnforcementState state;
  } cases[] = {{true, K::kUnavailable, EnforcementState::kApplied},
               {true, K::kStopped, EnforcementState::kApplied},
               {false, K::kStopped, EnforcementState::kFilterOff},
               {false, K::kRunning, EnforcementState::kNotSynced},
               {false, K::kActivatingExtension, EnforcementState::kUnconfirmed},
               {false, K::kAwaitingUserApproval, EnforcementState::kUnconfirmed},
               {false, K::kEnablingFilter, EnforcementState::kUnconfirmed},
               {false, K::kConnectingToProvider, EnforcementState::kUnconfirmed},
               {false, K::kUnavailable, EnforcementState::kUnconfirmed}};
  for (const auto& c : cases) {
    EXPECT_EQ(enforcementState(c.active, MonitoringStatus::of(c.kind)), c.state)
        << static_cast<int>(c.kind);
  }
}

// Models the generation counter that links a clearing to the AI settings it began with. Cancelling
// moves the counter on and returns the new value, so from 7 the first cancel gives 8.
class FakeAi final : public AiClearing {
 public:
  uint64_t cancelAllRequests() override { return ++generation; }
  uint64_t configurationGeneration() const override { return generation; }
  void setError(std::string text) override { error = std::move(text); }
  void resumeAfterClearing() override { ++resumed; }
  uint64_t generation = 7;
  std::optional<std::string> error;
  int resumed = 0;
};

TEST_F(DecisionsTest, ClearingWithAndWithoutCore) {
  const std::string kText =
      "Data clearing did not complete. AI networking is paused; retry clearing after the local "
      "service recovers, or save your AI settings again.";
  {
    FakeAi ai;
    Decisions decisions(nullptr, host_, *settings_, &ai);
    decisions.clearLocalData();
    EXPECT_EQ(localize(ai.error.value_or("")), kText);
    // The host's own data is dropped even though there is no core to clear the rest.
    EXPECT_EQ(host_.cleared, 1);
    EXPECT_EQ(host_.forgot, 1);
  }
  {
    FakeAi ai;
    Decisions decisions(&core_, host_, *settings_, &ai);
    decisions.clearLocalData();
    // Requests pile up over this block's three clearings, so back() is the one just made.
    core_.calls.back().completion(CoreSnapshotProjection{});
    EXPECT_EQ(ai.resumed, 1);
    decisions.clearLocalData();
    core_.calls.back().completion(failure("core.io", "x"));
    EXPECT_EQ(localize(ai.error.value_or("")), kText);
    // A settings change in between: a late answer leaves the AI layer alone.
    ai.error.reset();
    decisions.clearLocalData();
    // Moves the generation past the one in force when this clearing began, as a settings change
    // would, so its answer no longer concerns the current AI settings.
    ++ai.generation;
    core_.calls.back().completion(failure("core.io", "x"));
    EXPECT_FALSE(ai.error.has_value());
    // The host still hears of the late failure; only the AI layer ignores it. The clearing without
    // a core added no result. The outer parentheses keep the preprocessor from splitting the macro
    // argument at the commas.
    EXPECT_EQ(host_.core_results, (std::vector<bool>{true, false, false}));
  }
}

class BannerHost final : public AlertBannerHost {
 public:
  void setAlertBanner(std::optional<SecurityFinding> f) override { banner = std::move(f); }
  void setNotificationAuthorization(const NotificationAuthorization& a) override {
    allowed = a.allowed;
  }
  void presentFinding(const std::string& id) override { presented = id; }
  std::optional<SecurityFinding> banner;
  bool allowed = false;
  std::optional<std::string> presented;
};

SecurityFinding alert(const std::string& id, RiskLevel level) {
  SecurityFinding f;
  f.id = id;
  f.severity = level;
  return f;
}

TEST(AlertBannerTest, ChoosesTheFirstOfTheHighestAtOrAboveTheLevel) {
  // The rows cover a critical alert behind two high ones, a tie won by the earlier alert, alerts
  // below the minimum, and an empty list. The minimum itself is included in what may be shown.
  struct Case {
    std::vector<SecurityFinding> alerts;
    RiskLevel minimum;
    std::optional<std::string> id;
  } cases[] = {
      {{alert("h1", RiskLevel::kHigh), alert("h2", RiskLevel::kHigh),
        alert("c1", RiskLevel::kCritical)},
       RiskLevel::kMedium,
       "c1"},
      {{alert("c1", RiskLevel::kCritical), alert("c2", RiskLevel::kCritical)},
       RiskLevel::kMedium,
       "c1"},
      {{alert("l", RiskLevel::kLow)}, RiskLevel::kMedium, std::nullopt},
      {{alert("h", RiskLevel::kHigh)}, RiskLevel::kCritical, std::nullopt},
      {{}, RiskLevel::kLow, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = bannerFinding(c.alerts, c.minimum);
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.id);
  }
}

TEST(AlertBannerTest, TimerRunsOnlyWhileNotificationsAreDeliverable) {
  platform::FakeClock clock;
  platform::ManualExecutor main(clock);
  BannerHost host;
  AlertBanner banner(host, main);
  // No authorization has been reported yet, so the banner is the only place the alert shows and no
  // timer starts.
  banner.raise({alert("a", RiskLevel::kHigh)}, RiskLevel::kMedium);
  ASSERT_TRUE(host.banner);
  main.advance(std::chrono::seconds(30));
  EXPECT_TRUE(host.banner) << "not deliverable: the banner stays";

  // The ten seconds start now for the banner already on screen, not from when it was raised: it is
  // still there after nine and gone after the tenth.
  banner.notificationAuthorizationChanged({true, true});
  EXPECT_TRUE(host.allowed);
  main.advance(std::chrono::seconds(9));
  EXPECT_TRUE(host.banner);
  main.advance(std::chrono::seconds(1));
  EXPECT_FALSE(host.banner);

  // A lower alert changes nothing; a new one restarts the ten seconds.
  banner.raise({alert("b", RiskLevel::kHigh)}, RiskLevel::kMedium);
  main.advance(std::chrono::seconds(6));
  banner.raise({alert("low", RiskLevel::kLow)}, RiskLevel::kMedium);
  EXPECT_EQ(host.banner->id, "b");
  banner.raise({alert("c", RiskLevel::kCritical)}, RiskLevel::kMedium);
  // Twelve seconds after "b" was raised, its own timer would have run out at ten. "c" came at six
  // and so lasts until sixteen, which the last four seconds confirm.
  main.advance(std::chrono::seconds(6));
  ASSERT_TRUE(host.banner);
  EXPECT_EQ(host.banner->id, "c");
  main.advance(std::chrono::seconds(4));
  EXPECT_FALSE(host.banner);

  banner.raise({alert("d", RiskLevel::kHigh)}, RiskLevel::kMedium);
  // Opening the finding must also stop the timer, or it would stay pending for a banner that is
  // already gone.
  banner.openAlertedFinding("d");
  EXPECT_EQ(host.presented, "d");
  EXPECT_FALSE(host.banner);
  EXPECT_FALSE(banner.timerRunning());
}

}  // namespace
}  // namespace velk::app::services
