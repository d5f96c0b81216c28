/*
 * Runs the findings pass on in-memory flows, file reads and host findings, and checks what it
 * returns, leaves in memory and writes to a real SQLite database in a temporary directory. The
 * fixture owns all the state a FindingsEngine refers to, so what one pass leaves behind is what
 * the next pass of the same test starts from. A wrapper around the store can make any of the three
 * writes of a pass fail, which shows the order of the steps and what each failure leaves done. The
 * last tests call the helper functions directly, without a fixture or store.
 */
#include "core/api/findings_evaluation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/api/decision_state.h"
#include "core/api/engine_bookkeeping.h"
#include "core/base/uuid.h"
#include "core/records/host_state_record.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_rule_test_util.h"
#include "core/risk/flow_table.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_temp_dir.h"

namespace velk::api {
namespace {

using risk::testing::FlowBuilder;
using C = core::Capability;

// Unix milliseconds, used as the clock of the pass. Flows and reads sit at small offsets before
// it, so their age and order can be read from the offset alone.
constexpr int64_t kT = 1'765'800'000'000;
// The same text must appear in the flows, the approvals and the block lists, because approvals and
// blocks are matched by executable path.
constexpr std::string_view kTool = "/Applications/Tool.app/Contents/MacOS/Tool";

// The real store, with the three writes of a pass able to fail on request.
class FaultyStore final : public store::CoreStore {
 public:
  // Keeps a reference only, so the real store must outlive this object and must not be moved once
  // wrapped.
  explicit FaultyStore(store::SqliteStore& real) : real_(real) {}
  bool fail_correlations = false, fail_findings = false, fail_enforcement = false;

  // The error is returned before the real store is reached, so a failed write leaves the stored
  // rows exactly as they were. The failure test expects the code "store.sqlite" to come out of the
  // pass unchanged.
  Status replace_correlations(const std::vector<core::FileFlowCorrelation>& c) override {
    if (fail_correlations) return Error{"store.sqlite", "SQLite operation failed: disk I/O error"};
    return real_.replace_correlations(c);
  }
  Status replace_findings(const std::vector<core::SecurityFinding>& f) override {
    if (fail_findings) return Error{"store.sqlite", "SQLite operation failed: disk I/O error"};
    return real_.replace_findings(f);
  }
  Status save_enforcement_state(const core::EnforcementState& s) override {
    if (fail_enforcement) return Error{"store.sqlite", "SQLite operation failed: disk I/O error"};
    return real_.save_enforcement_state(s);
  }

  // From here on every call is forwarded as it is, so the switches above affect nothing but the
  // three writes.
  Result<std::string> installation_id() override { return real_.installation_id(); }
  Status upsert_flow(const core::NetworkFlow& f) override { return real_.upsert_flow(f); }
  Status upsert_file_activity(const core::FileActivityRecord& a) override {
    return real_.upsert_file_activity(a);
  }
  Result<uint64_t> delete_flows(const std::vector<std::string>& ids) override {
    return real_.delete_flows(ids);
  }
  Result<uint64_t> delete_file_activities(const std::vector<std::string>& ids) override {
    return real_.delete_file_activities(ids);
  }
  Result<std::vector<store::AgeRow>> flow_ages() override { return real_.flow_ages(); }
  Result<std::vector<store::AgeRow>> file_activity_ages() override {
    return real_.file_activity_ages();
  }
  Result<std::vector<core::NetworkFlow>> recent_flows_page(int64_t s, int64_t l,
                                                           int64_t o) override {
    return real_.recent_flows_page(s, l, o);
  }
  Result<std::vector<core::FileActivityRecord>> recent_file_activities_page(int64_t s, int64_t l,
                                                                            int64_t o) override {
    return real_.recent_file_activities_page(s, l, o);
  }
  Result<std::vector<core::SecurityFinding>> recent_findings(int64_t s, int64_t l) override {
    return real_.recent_findings(s, l);
  }
  Result<std::vector<core::FileFlowCorrelation>> recent_correlations(int64_t s,
                                                                     int64_t l) override {
    return real_.recent_correlations(s, l);
  }
  Result<std::optional<core::HostState>> load_host_state() override {
    return real_.load_host_state();
  }
  Status save_host_state(const core::HostState& s) override { return real_.save_host_state(s); }
  Result<core::RuleSettings> load_rule_settings() override { return real_.load_rule_settings(); }
  Status save_rule_settings(const core::RuleSettings& s) override {
    return real_.save_rule_settings(s);
  }
  Result<core::EnforcementState> load_enforcement_state() override {
    return real_.load_enforcement_state();
  }
  Result<core::TrustState> load_trust_state() override { return real_.load_trust_state(); }
  Status save_trust_state(const core::TrustState& s) override { return real_.save_trust_state(s); }

 private:
  store::SqliteStore& real_;
};

// The state lives as long as one test. Several passes in a test therefore build on each other, and
// tests that need a fresh start for each case reset the parts they use by hand.
class FindingsEvaluationTest : public ::testing::Test {
 protected:
  // The wrapper is made after the real store has reached its final place, since it refers to it. A
  // failed open ends the test here, before anything uses the empty optionals.
  void SetUp() override {
    auto opened = store::SqliteStore::open(dir_.file("core.db"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    real_.emplace(std::move(opened).value());
    store_.emplace(*real_);
    capabilities_ = risk::testing::all_capabilities();
  }

  // Nearly everything is passed by reference, so settings, approvals or flows changed between two
  // calls are seen by the next pass. The host rules are the exception: the function object is
  // copied, so host_rules_ must be set before this is called.
  FindingsEngine engine() {
    return FindingsEngine{.bookkeeping = bookkeeping_,
                          .flows = flows_,
                          .correlator = log_,
                          .risk = risk_,
                          .host_rules = host_rules_,
                          .capabilities = capabilities_,
                          .stored_capabilities = nullptr,
                          .decisions = decisions_,
                          .skipped_rules = skipped_,
                          .suppressed_finding_counts = counts_,
                          .suppressed_flow_ids = suppressed_ids_,
                          .store = *store_};
  }

  // The engine needs a name of its own because the pass takes it by non-const reference, which
  // cannot bind to a temporary.
  Result<FindingsEvaluation> evaluate() {
    FindingsEngine e = engine();
    return engine_evaluate_findings(e);
  }

  // Fills the flow table and leaves the store alone, so a test can have findings stored without a
  // row for the flow they rest on.
  void add(const core::NetworkFlow& flow) { risk::flow_table_insert_restored(flows_, flow); }

  // Reads the real store, past the wrapper. The lowest int64 and -1 are meant to keep age and
  // number from cutting the list. A failed read is recorded as a test failure and gives an empty
  // list, so callers have no error to unwrap.
  std::vector<core::SecurityFinding> stored_findings() {
    auto found = real_->recent_findings(std::numeric_limits<int64_t>::min(), -1);
    EXPECT_TRUE(found.ok());
    return found.ok() ? *found : std::vector<core::SecurityFinding>{};
  }
  // Sorted by id, so comparisons with this list do not depend on the order in which the store
  // returns rows.
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& f : stored_findings()) ids.push_back(f.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // SQLite counts the rows inserted, updated or deleted on this connection since it was opened. An
  // update that sets the same values still counts, so an equal number before and after means that
  // no row was touched, which comparing contents could not show.
  int64_t total_changes() { return sqlite3_total_changes64(real_->connection()); }

  // An unsigned program on a public address with a file read shortly before: an APP-SIGN-001
  // finding and one correlation.
  void seed_unsigned_tool() {
    core::NetworkFlow flow = FlowBuilder(1)
                                 .signing(core::SigningStatus::kUnsigned)
                                 .path(std::string(kTool))
                                 .seen(kT - 5'000, kT);
    // The read below carries the same process instance id and executable path, and its time, kT -
    // 100, lies inside the flow's span from kT - 5,000 to kT. That gives the correlator one
    // matching pair.
    flow.application->process_instance_id = "proc-1";
    add(flow);
    core::FileActivityRecord read;
    // Number 900 keeps the id of the read apart from the flow ids, which are built from small
    // numbers.
    read.id = risk::testing::flow_id(900);
    read.timestamp_unix_ms = kT - 100;
    read.process_instance_id = "proc-1";
    read.path = "/Users/a/notes.txt";
    read.executable_path = std::string(kTool);
    risk::file_activity_log_push(log_, read);
  }

  // Declaration order matters here: members are destroyed in reverse, so the wrapper goes before
  // the store it refers to, and the store goes before the directory holding its open database
  // file.
  velk::testing::TempDir dir_;
  std::optional<store::SqliteStore> real_;
  std::optional<FaultyStore> store_;

  // The stalled-at mark starts with a value so that a test can see the pass clear it; starting
  // empty, the check would prove nothing.
  EngineBookkeeping bookkeeping_{.now_unix_ms = kT, .eviction_stalled_at_bytes = 123};
  // Short names for the bookkeeping the pass reads and moves.
  std::optional<EngineThrottle>& throttle_ = bookkeeping_.throttle;
  std::optional<int64_t>& now_ = bookkeeping_.now_unix_ms;
  int64_t& high_water_ = bookkeeping_.clock_high_water_unix_ms;
  bool& ready_ = bookkeeping_.ready;
  bool& pending_ = bookkeeping_.findings_pending;
  std::optional<int64_t>& last_ = bookkeeping_.last_findings_evaluation_unix_ms;
  std::optional<uint64_t>& stalled_ = bookkeeping_.eviction_stalled_at_bytes;
  risk::FlowTable flows_;
  risk::FileActivityLog log_;
  risk::FlowRuleEngine risk_ = risk::risk_flow_engine_new();
  std::function<risk::RuleEvaluation()> host_rules_;
  core::CollectorCapabilities capabilities_;
  DecisionState decisions_;
  // This and the next two names refer into decisions_, so a change made through them is what the
  // pass sees, and automatic blocks added by the pass show up in enforcement_.
  core::RuleSettings& settings_ = decisions_.rule_settings;
  core::TrustState& trust_ = decisions_.trust;
  core::EnforcementState& enforcement_ = decisions_.enforcement;
  std::vector<risk::SkippedRule> skipped_;
  SuppressedFindingCounts counts_;
  std::vector<std::vector<std::string>> suppressed_ids_;
};

TEST_F(FindingsEvaluationTest, StoresFindingsAndCorrelationsAndAnUnchangedPassWritesNothing) {
  seed_unsigned_tool();
  auto first = evaluate();
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_TRUE(ready_);
  // The fixture set this mark to 123, so its absence is the work of the pass.
  EXPECT_FALSE(stalled_.has_value());
  EXPECT_EQ(last_, kT);
  ASSERT_EQ(first->correlations.size(), 1u);
  ASSERT_EQ(first->findings.size(), 1u);
  const core::SecurityFinding& finding = first->findings[0];
  // The id is the rule id, a bar and the application key. The key here is the flow builder's
  // default, since the seed sets none. The id holds no time, which lets a later pass find the same
  // row again.
  EXPECT_EQ(finding.id, "APP-SIGN-001|bundle:com.example.tool");
  EXPECT_EQ(finding.blockable_executable_path, kTool);
  EXPECT_EQ(finding.trust_subject, (core::TrustSubject{std::string(kTool), "unsigned"}));
  EXPECT_EQ(stored_findings(), first->findings);
  auto correlations = real_->recent_correlations(std::numeric_limits<int64_t>::min(), -1);
  // The flow row is not stored in this test, so the correlation query (joined on flows)
  // cannot show it; the write itself is checked through the change counter below.
  ASSERT_TRUE(correlations.ok());

  // Moving the clock by 5 s shows that the time of the pass does not leak into the findings. If it
  // did, each pass would differ from the last and rewrite its rows.
  const int64_t before = total_changes();
  now_ = kT + 5'000;  // a later pass over the same data
  auto second = evaluate();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->findings, first->findings);
  EXPECT_EQ(total_changes(), before) << "a pass whose findings did not change wrote rows";
}

TEST_F(FindingsEvaluationTest, ReplacesByIdAndDeletesFindingsWhoseFlowsAreGone) {
  seed_unsigned_tool();
  add(FlowBuilder(2).app("bundle:up").sent(6'000'000).seen(kT - 10, kT - 10));
  ASSERT_TRUE(evaluate().ok());
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"APP-SIGN-001|bundle:com.example.tool",
                                                    "NET-UPLOAD-001|bundle:up"}));

  (void)risk::flow_table_remove(flows_, {risk::testing::flow_id(2)});
  // The second pass hands the store a list with one id. The row of bundle:up goes because its id
  // is no longer in that list, not because anything asked for its deletion.
  ASSERT_TRUE(evaluate().ok());
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"APP-SIGN-001|bundle:com.example.tool"}));
}

// Being unsigned is enough for APP-SIGN-001 in the other tests, so the empty result for the first
// flow comes from its attempted state. Nine skips are expected, not ten: FILE-NET-001, the tenth
// flow rule, is not skipped for want of flows while file events are available.
TEST_F(FindingsEvaluationTest, AttemptedAndUnconfirmedFlowsNeverCount) {
  add(FlowBuilder(1).signing(core::SigningStatus::kUnsigned).state(core::FlowState::kAttempted));
  core::NetworkFlow unconfirmed =
      FlowBuilder(2).app("bundle:b").signing(core::SigningStatus::kInvalid);
  unconfirmed.establishment_unconfirmed = true;
  add(unconfirmed);
  auto result = evaluate();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->findings.empty());
  // With no flow left, every flow rule is skipped for lack of data.
  EXPECT_EQ(result->skipped_rules.size(), 9u);
}

TEST_F(FindingsEvaluationTest, ThrottleHoldsBackPassesInsideTheInterval) {
  struct Case {
    const char* name;
    bool throttled;
    int64_t request_at;
    bool evaluates;
  };
  // With the last pass at kT and an interval of 1,000 ms, an age of 999 is held back and an age of
  // exactly 1,000 runs. An age of -1 also runs; otherwise a clock set far back would stop passes
  // until it had caught up.
  const std::vector<Case> cases = {
      {"999 ms later", true, kT + 999, false},
      {"1,000 ms later", true, kT + 1'000, true},
      {"clock stepped back", true, kT - 1, true},
      {"no throttle", false, kT + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    throttle_ = c.throttled
                    ? std::optional<EngineThrottle>(EngineThrottle{kFindingsIntervalMs, 30'000})
                    : std::nullopt;
    // A pass that runs moves the last evaluation time, so each case sets it, the pending flag and
    // the clock again.
    last_ = kT;
    pending_ = false;
    now_ = c.request_at;
    FindingsEngine e = engine();
    // The 0 matters: if it were used as the time, it would look like a clock stepped back behind
    // kT, and the 999 ms case would evaluate.
    auto result =
        engine_evaluate_findings_throttled(e, /*now=*/0);  // now_unix_ms is present and wins
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->has_value(), c.evaluates);
    // A held-back pass must leave the flag set, or the callers that settle owed passes would not
    // know that the findings are out of date.
    EXPECT_EQ(pending_, !c.evaluates);
    EXPECT_EQ(last_, c.evaluates ? c.request_at : kT);
  }
}

TEST_F(FindingsEvaluationTest, EvaluationTimeFallsBackToTheHighWaterMark) {
  // Without a call time the pass takes the clock's high-water mark, so kT - 42 becomes the time of
  // the evaluation.
  now_.reset();
  high_water_ = kT - 42;
  ASSERT_TRUE(evaluate().ok());
  EXPECT_EQ(last_, kT - 42);
}

// Each block starts from what the one before left. The last evaluation stays at kT until the third
// block runs a pass.
TEST_F(FindingsEvaluationTest, FlushAndForceSettleWhatIsOwed) {
  throttle_ = EngineThrottle{kFindingsIntervalMs, 30'000};
  last_ = kT;
  {
    // Nothing owed: only the call time moves.
    FindingsEngine e = engine();
    // At kT + 5,000 the interval is long over, so the unchanged evaluation time shows that the
    // flush ran no pass because none was owed.
    ASSERT_TRUE(engine_flush_pending_findings(e, kT + 5'000).ok());
    EXPECT_EQ(now_, kT + 5'000);
    EXPECT_EQ(last_, kT);
  }
  {
    // Owed but inside the interval: still owed.
    pending_ = true;
    FindingsEngine e = engine();
    ASSERT_TRUE(engine_flush_pending_findings(e, kT + 500).ok());
    EXPECT_TRUE(pending_);
    EXPECT_EQ(last_, kT);
  }
  {
    // Owed and due.
    FindingsEngine e = engine();
    // The pass is still owed from the block before, and kT + 1,000 is exactly one interval after
    // the last evaluation, so it runs now and clears the flag.
    ASSERT_TRUE(engine_flush_pending_findings(e, kT + 1'000).ok());
    EXPECT_FALSE(pending_);
    EXPECT_EQ(last_, kT + 1'000);
  }
  {
    // Forced: the throttle is not asked.
    pending_ = true;
    // Forcing takes no time argument and uses the stored call time, so it is set by hand. It is 1
    // ms after the last pass, which the throttle would have held back.
    now_ = kT + 1'001;
    FindingsEngine e = engine();
    ASSERT_TRUE(engine_force_pending_findings(e).ok());
    EXPECT_FALSE(pending_);
    EXPECT_EQ(last_, kT + 1'001);
  }
}

TEST_F(FindingsEvaluationTest, RuleSettingsDisableAndOverride) {
  seed_unsigned_tool();  // APP-SIGN-001, high
  add(FlowBuilder(2).app("bundle:up").sent(6'000'000).seen(kT - 10, kT - 10));  // NET-UPLOAD-001,
                                                                                // high
  add(FlowBuilder(3).app("bundle:p").port(6667).seen(kT - 20, kT - 20));  // NET-PORT-001, medium
  // Without file events FILE-NET-001 would be listed as skipped. Disabling it below must take it
  // off that list, so a rule the user turned off is not also reported as unable to run.
  capabilities_.file_events = false;                                      // FILE-NET-001 skipped
  settings_.rules["NET-UPLOAD-001"] = core::RuleSetting{.enabled = false};
  settings_.rules["FILE-NET-001"] = core::RuleSetting{.enabled = false};
  settings_.rules["NET-PORT-001"] =
      core::RuleSetting{.severity_override = core::Severity::kCritical};

  auto result = evaluate();
  ASSERT_TRUE(result.ok());
  std::vector<std::string> ids;
  for (const auto& f : result->findings) ids.push_back(f.id);
  // The unsigned-program finding is high and the newer of the two (kT against kT - 20). The port
  // finding can come first only if the list is sorted by the overridden severity, critical, and
  // not by the rule's own medium.
  EXPECT_EQ(ids, (std::vector<std::string>{"NET-PORT-001|bundle:p",
                                           "APP-SIGN-001|bundle:com.example.tool"}));
  EXPECT_EQ(result->findings[0].severity, core::Severity::kCritical);
  for (const auto& s : skipped_) EXPECT_NE(s.rule_id, "FILE-NET-001");

  const std::vector<RuleStatus> statuses = engine_rule_statuses(settings_, skipped_);
  ASSERT_EQ(statuses.size(), 26u);
  EXPECT_EQ(statuses[9].rule_id, "FILE-NET-001");
  // Disabled wins over skipped, and such a rule reports no missing capabilities.
  EXPECT_EQ(statuses[9].state, RuleState::kDisabled);
  EXPECT_TRUE(statuses[9].missing_capabilities.empty());
  EXPECT_EQ(statuses[2].state, RuleState::kActive);
  EXPECT_EQ(statuses[2].severity_override, core::Severity::kCritical);
  EXPECT_EQ(statuses[8].rule_id, "NET-SERVICE-001");
  EXPECT_EQ(statuses[8].state, RuleState::kSkipped);  // no catalogue
  EXPECT_EQ(statuses[25].rule_id, "APP-LABEL-001");
}

TEST_F(FindingsEvaluationTest, ApprovalsHideFindingsCountThemAndNeverBlock) {
  // Two findings of one rule share the approved subject (one program, two application keys).
  for (uint32_t n : {1u, 2u}) {
    // The number also sets the age: flow 1 is seen at kT - 1 and flow 2 at kT - 2. The finding of
    // flow 1 is therefore the newer, and its flow id is expected first among the hidden ones.
    add(FlowBuilder(n)
            .app("bundle:k" + std::to_string(n))
            .signing(core::SigningStatus::kUnsigned)
            .path(std::string(kTool))
            .seen(kT - n, kT - n));
  }
  // Same rule and same signing state, but another path and so another trust subject. The approval
  // must not reach it.
  add(FlowBuilder(3)
          .app("bundle:other")
          .signing(core::SigningStatus::kUnsigned)
          .path("/opt/other"));
  // An approval matches on the rule id together with both parts of the subject, the path and the
  // signing text. The application key plays no part, which is why one approval hides the findings
  // of two keys.
  trust_.behaviors.push_back(core::TrustedBehavior{
      "APP-SIGN-001", core::TrustSubject{std::string(kTool), "unsigned"}, kT});
  settings_.rules["APP-SIGN-001"] = core::RuleSetting{.auto_block = true};

  auto result = evaluate();
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->findings.size(), 1u);
  EXPECT_EQ(result->findings[0].id, "APP-SIGN-001|bundle:other");
  EXPECT_EQ(counts_.at(SuppressionKey{"APP-SIGN-001", {std::string(kTool), "unsigned"}}), 2u);
  ASSERT_EQ(suppressed_ids_.size(), 2u);
  EXPECT_EQ(suppressed_ids_[0], (std::vector<std::string>{format_uuid(risk::testing::flow_id(1))}));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"APP-SIGN-001|bundle:other"}));
  // Only the visible finding's program is blocked.
  ASSERT_EQ(enforcement_.blocked_programs.size(), 1u);
  EXPECT_EQ(enforcement_.blocked_programs[0].executable_path, "/opt/other");

  // Revoking brings the findings back at the next pass.
  trust_.behaviors.clear();
  // Counts and hidden flow ids are built anew by each pass, so with no approvals left they end up
  // empty and all three findings are visible.
  auto again = evaluate();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->findings.size(), 3u);
  EXPECT_TRUE(counts_.empty());
  EXPECT_TRUE(suppressed_ids_.empty());
}

TEST_F(FindingsEvaluationTest, AutomaticBlocking) {
  const auto unsigned_flow = [](uint32_t n, std::string app, std::string path, int64_t seen) {
    return FlowBuilder(n)
        .app(std::move(app))
        .signing(core::SigningStatus::kUnsigned)
        .path(std::move(path))
        .seen(seen, seen);
  };
  struct Case {
    const char* name;
    bool auto_block;
    core::EnforcementState before;
    std::vector<core::BlockedProgram> expected;
  };
  std::vector<core::BlockedProgram> full;
  // Fills the list to its limit with other programs, so that a refused block is due to the limit
  // and not to a match.
  for (size_t i = 0; i < core::kMaxBlockedPrograms; ++i) {
    full.push_back(core::BlockedProgram{"/opt/p" + std::to_string(i), core::BlockSource::kManual,
                                        std::nullopt, 1});
  }
  // Source and time (7) differ from those of an automatic entry, so the comparison would notice if
  // the pass replaced the user's own block.
  const core::BlockedProgram manual{std::string(kTool), core::BlockSource::kManual, std::nullopt,
                                    7};
  // The automatic entry carries kT - 1, the time of the newer finding, and not the time of the
  // pass, kT. The second list in the enforcement state holds programs the user has unblocked,
  // which automatic blocking leaves alone. A full list stays as it is: no older entry is pushed
  // out, and the pass still succeeds.
  const std::vector<Case> cases = {
      {"rule not set to block", false, {}, {}},
      {"one entry per program, from the first finding in order",
       true,
       {},
       {core::BlockedProgram{std::string(kTool), core::BlockSource::kAutomatic, "APP-SIGN-001",
                             kT - 1}}},
      {"user unblocked it", true, core::EnforcementState{{}, {std::string(kTool)}}, {}},
      {"already blocked by hand", true, core::EnforcementState{{manual}, {}}, {manual}},
      {"list full", true, core::EnforcementState{full, {}}, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flow numbers are used again in each case, so the table is emptied first.
    risk::flow_table_clear(flows_);
    // Two findings of one rule (two keys) name the same program; the newer sorts first.
    add(unsigned_flow(1, "bundle:a", std::string(kTool), kT - 1));
    add(unsigned_flow(2, "bundle:b", std::string(kTool), kT - 2));
    settings_.rules.clear();
    if (c.auto_block) settings_.rules["APP-SIGN-001"] = core::RuleSetting{.auto_block = true};
    enforcement_ = c.before;
    // Memory and store start out equal. Without this, the last comparison would fail in the cases
    // where the pass has nothing to write.
    ASSERT_TRUE(real_->save_enforcement_state(c.before).ok());

    // An unchanged block list must not be written: a write would fail here.
    store_->fail_enforcement = c.expected == c.before.blocked_programs;
    // In four of the five cases the expected list equals the starting one, so the write is set to
    // fail and an ok result proves that it was not tried. Only the case that adds an entry lets
    // the write through.
    ASSERT_TRUE(evaluate().ok());
    store_->fail_enforcement = false;
    EXPECT_EQ(enforcement_.blocked_programs, c.expected);
    auto stored = real_->load_enforcement_state();
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, enforcement_);
  }
}

// Each block makes a later write of the pass fail, in the order correlations, enforcement,
// findings. What has changed by then shows which steps come before that write.
TEST_F(FindingsEvaluationTest, StoreFailuresStopWhereTheyHappen) {
  seed_unsigned_tool();
  settings_.rules["APP-SIGN-001"] = core::RuleSetting{.auto_block = true};
  // A marker no real pass would produce: while it is still there, the pass has not reached the
  // step that replaces the skipped list.
  const std::vector<risk::SkippedRule> old_skipped = {{"OLD", {}}};

  {
    SCOPED_TRACE("correlations");
    skipped_ = old_skipped;
    // Set so that its clearing can be seen. A pass that fails is not owed again.
    pending_ = true;
    store_->fail_correlations = true;
    auto result = evaluate();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "store.sqlite");
    EXPECT_TRUE(ready_);
    EXPECT_FALSE(pending_);
    EXPECT_EQ(skipped_, old_skipped);
    EXPECT_TRUE(enforcement_.blocked_programs.empty());
    EXPECT_TRUE(stored_ids().empty());
    store_->fail_correlations = false;
  }
  {
    SCOPED_TRACE("enforcement");
    trust_.behaviors.push_back(core::TrustedBehavior{"NET-PORT-001", {"/x", "y"}, 0});
    // The stale count belongs to no finding. Its disappearance shows that the counts are replaced
    // before the enforcement write, while the skipped list, still the marker, is replaced after
    // it.
    counts_[SuppressionKey{"stale", {"/x", "y"}}] = 9;
    store_->fail_enforcement = true;
    auto result = evaluate();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(counts_.empty());                        // approvals are new
    EXPECT_TRUE(enforcement_.blocked_programs.empty());  // enforcement is the old one
    EXPECT_EQ(skipped_, old_skipped);
    EXPECT_TRUE(stored_ids().empty());
    store_->fail_enforcement = false;
  }
  {
    SCOPED_TRACE("findings");
    store_->fail_findings = true;
    auto result = evaluate();
    ASSERT_FALSE(result.ok());
    // The block that could not be saved in the step before is worked out again and now sticks. In
    // memory it appears only once the store has accepted it, so the two cannot disagree after a
    // failure.
    EXPECT_EQ(enforcement_.blocked_programs.size(), 1u);
    EXPECT_NE(skipped_, old_skipped);
    EXPECT_TRUE(stored_ids().empty());
    store_->fail_findings = false;
  }
}

TEST_F(FindingsEvaluationTest, HostFindingsJoinTheFlowFindings) {
  seed_unsigned_tool();  // APP-SIGN-001, high, detected at kT
  host_rules_ = [] {
    risk::RuleEvaluation host;
    core::SecurityFinding f;
    f.id = "PERSIST-LAUNCHD-001|com.example.agent";
    f.rule_id = "PERSIST-LAUNCHD-001";
    f.severity = core::Severity::kCritical;
    // Far older than the flow finding at kT, so only its severity can put it first in the result.
    f.detected_at_unix_ms = kT - 1'000'000;
    f.confidence = 0.9f;
    // The host rule sets neither a blockable path nor a trust subject. The pass derives both from
    // these two evidence entries: the path gives the program to block, and path and signature
    // together give the subject.
    f.evidence.push_back({"launch_item.program_path", "/Users/a/Library/agent",
                          core::EvidenceQuality::kExact, "host_inventory"});
    f.evidence.push_back({"launch_item.program_signature", "ad_hoc", core::EvidenceQuality::kExact,
                          "host_inventory"});
    host.findings.push_back(f);
    host.skipped_rules.push_back({"SYS-EXT-001", {C::kSystemExtensionInventory}});
    return host;
  };
  auto result = evaluate();
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->findings.size(), 2u);
  const core::SecurityFinding& host = result->findings[0];  // critical sorts first
  EXPECT_EQ(host.rule_id, "PERSIST-LAUNCHD-001");
  EXPECT_EQ(host.blockable_executable_path, "/Users/a/Library/agent");
  EXPECT_EQ(host.trust_subject, (core::TrustSubject{"/Users/a/Library/agent", "ad_hoc"}));
  EXPECT_EQ(result->skipped_rules.back(),
            (risk::SkippedRule{"SYS-EXT-001", {C::kSystemExtensionInventory}}));
}

TEST(SkippedWithoutData, AllFlowRulesThenHostRules) {
  const risk::FlowRuleEngine rules = risk::risk_flow_engine_new();
  risk::RuleEvaluation host;
  host.skipped_rules.push_back({"APP-MASQ-001", {C::kProcessInventory}});
  const std::vector<risk::SkippedRule> skipped =
      skipped_without_data(rules, host, core::CollectorCapabilities{});
  // Ten flow rules and the one host rule. With no capabilities FILE-NET-001 is listed too, in its
  // place as the tenth flow rule, and host entries follow.
  ASSERT_EQ(skipped.size(), 11u);
  EXPECT_EQ(skipped[9].rule_id, "FILE-NET-001");
  EXPECT_EQ(skipped[10].rule_id, "APP-MASQ-001");

  core::CollectorCapabilities with_files = risk::testing::all_capabilities();
  EXPECT_EQ(skipped_without_data(rules, {}, with_files).size(), 9u);  // FILE-NET-001 can run
}

TEST(MergeSkippedRules, ReplacesMissingListsAndAppendsOthers) {
  std::vector<risk::SkippedRule> skipped = {{"NET-PORT-001", {C::kNetworkMetadata}},
                                            {"SYS-EXT-001", {}}};
  // The new list takes the place of the old one and is not joined with it: NET-PORT-001 ends with
  // no missing capabilities but keeps its position. SYS-EXT-001, absent from the second list, is
  // left as it was.
  merge_skipped_rules(skipped,
                      {{"NET-PORT-001", {}}, {"NET-ASN-001", {C::kDestinationEnrichment}}});
  EXPECT_EQ(skipped,
            (std::vector<risk::SkippedRule>{{"NET-PORT-001", {}},
                                            {"SYS-EXT-001", {}},
                                            {"NET-ASN-001", {C::kDestinationEnrichment}}}));
}

TEST(EngineRuleStatuses, SkippedCarriesItsMissingCapabilities) {
  core::RuleSettings settings;
  // Disabled, set to block and also in the skipped list below, so one entry shows which of these
  // wins.
  settings.rules["NET-ASN-001"] = core::RuleSetting{.enabled = false, .auto_block = true};
  const std::vector<risk::SkippedRule> skipped = {{"NET-ASN-001", {C::kDestinationEnrichment}},
                                                  {"NET-COUNTRY-001", {C::kDestinationEnrichment}}};
  const std::vector<RuleStatus> statuses = engine_rule_statuses(settings, skipped);
  ASSERT_EQ(statuses.size(), 26u);
  // A rule without a setting takes its state from the skipped list and brings its missing
  // capabilities along.
  EXPECT_EQ(
      statuses[6],
      (RuleStatus{"NET-COUNTRY-001", {C::kDestinationEnrichment}, false, RuleState::kSkipped, {}}));
  // The disabled state hides the skip and empties the capability list, but the blocking choice is
  // still reported, so the user's setting stays visible while the rule is off.
  EXPECT_EQ(statuses[7], (RuleStatus{"NET-ASN-001", {}, true, RuleState::kDisabled, {}}));
  EXPECT_EQ(statuses[0].state, RuleState::kActive);
}

}  // namespace
}  // namespace velk::api
