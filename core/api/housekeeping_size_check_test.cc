// The size checks between the throttled refreshes and what holds eviction back: the checks
// against the current limit, the low-water mark and a pass left over the limit, grouped ingest
// writes, raising and repeating the limit, a failed shrink, what protects rows, the stalled
// mark, the refresh throttle and compaction.

#include "core/api/housekeeping_test_fixture.h"

namespace velk::api {
namespace {

using namespace housekeeping_fixture;

// Between the throttled refreshes the size is checked every few ingest writes: over the
// limit (less the log's room) the storage check runs at once, its log is checkpointed back
// within its room, and a raised limit is what the next check holds to.
TEST_F(HousekeepingTest, TheSizeIsCheckedBetweenRefreshesAgainstTheCurrentLimit) {
  group_ingest_writes = true;
  CoreHandle handle = create();
  CoreState& s = state(handle);
  int next_flow = 0;
  const auto ingest_checked_batch = [&] {
    for (uint64_t i = 0; i < kSizeCheckWrites; ++i) {
      pb::ObservationEnvelope e = attempted_flow(now, 0);
      e.mutable_network()->set_flow_id(wide_id(next_flow++));
      ASSERT_EQ(ingest(handle, e), 1);
      now += 1;
    }
  };
  ingest_checked_batch();
  ASSERT_TRUE(snapshot(handle).ok);  // the first findings pass: the engine is ready
  const std::optional<int64_t> refreshed = s.bookkeeping.last_refresh_unix_ms;
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  add_filler(8);
  ASSERT_FALSE(over_byte_limit(*store::used_bytes(*s.store), kMinLimit));
  ingest_checked_batch();
  EXPECT_EQ(s.bookkeeping.evicted_flows, 0u);

  add_filler(2, "more");
  ingest_checked_batch();
  EXPECT_GT(s.bookkeeping.evicted_flows, 0u);
  EXPECT_EQ(s.bookkeeping.last_eviction_unix_ms, now - 1);
  EXPECT_EQ(s.bookkeeping.last_refresh_unix_ms, refreshed);  // no refresh was due
  EXPECT_LE(s.store->wal_file_bytes(), wal_file_bound(kMinLimit));
  EXPECT_EQ(s.store->group_write_limit(), wal_room(kMinLimit) / 2'560);

  const uint64_t evicted = s.bookkeeping.evicted_flows;
  ASSERT_EQ(set_limit(handle, 2 * kMinLimit), "");
  add_filler(1, "again");
  ingest_checked_batch();
  EXPECT_EQ(s.bookkeeping.evicted_flows, evicted);
  EXPECT_EQ(s.store->group_write_limit(), wal_room(2 * kMinLimit) / 2'560);
}

// Findings keep most of a full store: a pass over the byte limit still goes down to the
// low-water mark with what it may take, not just half of that, so the checks after it find
// room. A pass that could not get under the limit (what findings keep holds the rest) is not
// run again at every check: only once the database has grown by half the log's room.
TEST_F(HousekeepingTest, APassGoesDownToTheLowWaterMarkAndOneLeftOverIsNotRepeatedAtEachCheck) {
  CoreHandle handle = create();
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  CoreState& s = state(handle);
  s.bookkeeping.ready = true;
  const auto live = [&] {
    auto bytes = store::used_bytes(*s.store);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : 0;
  };
  // Rows of about 6 KB each.
  int flows = 0;
  const auto add_flows = [&](int count) {
    for (int i = 0; i < count; ++i, ++flows) {
      core::NetworkFlow flow = stored_flow(wide_id(flows), kNow + flows);
      flow.collector_version = std::string(6'000, 'v');
      ASSERT_TRUE(s.store->upsert_flow(flow).ok());
    }
  };
  // Flows [first, end) become evidence, in lists of the 50 a finding keeps.
  const auto protect = [&](int first, int end) {
    for (; first < end; first += 50) {
      std::vector<std::string>& ids = s.detection->suppressed_flow_ids.emplace_back();
      for (int n = first; n < std::min(first + 50, end); ++n) ids.push_back(wide_id(n));
    }
  };
  const auto check_writes = [&] {
    for (uint64_t i = 0; i < kSizeCheckWrites; ++i)
      ASSERT_TRUE(engine_check_size_between_refreshes(s, kNow + flows).ok());
  };

  // The newest 65 % are evidence: half of the rest would leave the database above the mark.
  while (!over_byte_limit(live(), kMinLimit)) add_flows(50);
  const int candidates = flows - flows * 65 / 100;
  protect(candidates, flows);
  check_writes();
  EXPECT_LE(live(), eviction_low_water(kMinLimit) + kMinLimit / 50);
  const uint64_t evicted = s.bookkeeping.evicted_flows;
  EXPECT_GT(evicted, static_cast<uint64_t>(candidates / 2 + 10));
  EXPECT_LT(evicted, static_cast<uint64_t>(candidates));
  EXPECT_EQ(stored_flow_ids().front(), wide_id(static_cast<int>(evicted)));  // oldest first
  EXPECT_EQ(s.bookkeeping.size_check_left_over_at_bytes, std::nullopt);

  // Over again with everything evidence but the five newest: the pass deletes those, cannot
  // get under the limit, and marks where it stopped.
  while (!over_byte_limit(live(), kMinLimit)) add_flows(50);
  s.detection->suppressed_flow_ids.clear();
  protect(static_cast<int>(evicted), flows - 5);
  check_writes();
  EXPECT_EQ(s.bookkeeping.evicted_flows, evicted + 5);
  ASSERT_TRUE(s.bookkeeping.size_check_left_over_at_bytes.has_value());
  EXPECT_TRUE(over_byte_limit(*s.bookkeeping.size_check_left_over_at_bytes, kMinLimit));

  // (The findings pass after the eviction dropped the test's protection, so only the mark
  // holds the next checks back.) Less than half the log's room more: no pass.
  add_flows(5);
  check_writes();
  EXPECT_EQ(s.bookkeeping.evicted_flows, evicted + 5);
  // About 600 KB more: the next check looks again.
  add_flows(100);
  check_writes();
  EXPECT_GT(s.bookkeeping.evicted_flows, evicted + 5);
}

// Ingest writes wait in their group for the next call on the handle, or its destruction;
// another connection sees them only then, and then all of them.
TEST_F(HousekeepingTest, IngestWritesReachTheFileAtTheNextCallOrWhenTheHandleCloses) {
  group_ingest_writes = true;
  CoreHandle handle = create();
  const auto stored_count = [&] { return stored("SELECT id FROM network_flows").size(); };
  for (uint8_t flow = 1; flow <= 3; ++flow) ingest(handle, attempted_flow(now, flow));
  EXPECT_EQ(stored_count(), 0u);
  ASSERT_TRUE(snapshot(handle).ok);
  EXPECT_EQ(stored_count(), 3u);
  for (uint8_t flow = 4; flow <= 5; ++flow) ingest(handle, attempted_flow(now, flow));
  EXPECT_EQ(stored_count(), 3u);
  destroy(handle);
  EXPECT_EQ(stored_count(), 5u);
}

TEST_F(HousekeepingTest, RaisingOrRepeatingTheLimitNeverEvictsOrCompacts) {
  CoreHandle handle = create();
  for (uint8_t flow = 1; flow <= 3; ++flow) ingest(handle, attempted_flow(kNow, flow));
  add_filler(11);
  for (uint64_t bytes : {uint64_t{52'428'800}, uint64_t{2'147'483'648}, uint64_t{2'147'483'648}}) {
    ASSERT_EQ(set_limit(handle, bytes), "");
  }
  // Even below the live bytes, a state that has not yet evaluated findings only stores it.
  state(handle).bookkeeping.ready = false;
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  EXPECT_EQ(stored_flow_ids().size(), 3u);
  EXPECT_EQ(state(handle).bookkeeping.evicted_flows, 0u);
  EXPECT_EQ(state(handle).bookkeeping.last_compaction_unix_ms, std::nullopt);
}

TEST_F(HousekeepingTest, AFailedShrinkKeepsTheOldLimitEvenAfterItsEvictions) {
  CoreHandle handle = create();
  for (uint8_t flow = 1; flow <= 3; ++flow) ingest(handle, attempted_flow(kNow, flow));
  add_filler(11);
  add_filler(1, "freed");
  drop_filler("freed");
  std::string error;
  {
    // The evictions succeed; the closing compaction fails at its checkpoint.
    DenyStatements deny(state(handle).store->connection(), [](int action, std::string_view pragma) {
      return action == SQLITE_PRAGMA && pragma == "wal_checkpoint";
    });
    error = set_limit(handle, kMinLimit);
  }
  EXPECT_EQ(error, "store.sqlite: SQLite operation failed: not authorized");
  EXPECT_EQ(state(handle).bookkeeping.limits.database_limit_bytes, 52'428'800u);
  EXPECT_THAT(stored_flow_ids(), IsEmpty());
  EXPECT_EQ(state(handle).bookkeeping.evicted_flows, 3u);
  EXPECT_EQ(state(handle).bookkeeping.last_compaction_unix_ms, std::nullopt);
}

TEST_F(HousekeepingTest,
       AFindingProtectsItsFiftyNewestStoredFlowsAndACorrelationItsFlowAndFileEvents) {
  CoreHandle handle = create();
  CoreState& s = state(handle);
  // 120 flows named by one finding (times 0..119), 10 newer flows nobody names.
  core::SecurityFinding finding;
  finding.id = "TEST|subject";
  finding.rule_id = "TEST";
  finding.detected_at_unix_ms = kNow;
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(s.store->upsert_flow(stored_flow(wide_id(i), kNow - 1'000 + i)).ok());
    finding.related_flow_ids.push_back(*parse_uuid(wide_id(i)));
  }
  finding.related_flow_ids.push_back(
      *parse_uuid(wide_id(999)));  // no longer stored: protects nothing
  for (int i = 200; i < 210; ++i)
    ASSERT_TRUE(s.store->upsert_flow(stored_flow(wide_id(i), kNow - 1'000 + i)).ok());
  ASSERT_TRUE(s.store->replace_findings({finding}).ok());
  // The oldest flow is correlated with the oldest of three file events.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(s.store->upsert_file_activity(stored_activity(wide_id(500 + i), i)).ok());
  core::FileFlowCorrelation correlation;
  correlation.flow_id = *parse_uuid(wide_id(0));
  correlation.file_event_ids = {*parse_uuid(wide_id(500))};
  ASSERT_TRUE(s.store->replace_correlations({correlation}).ok());
  s.bookkeeping.limits.max_flows = 100;
  s.bookkeeping.limits.max_file_activities = 1;

  auto evicted = engine_check_storage(s, kNow);
  ASSERT_TRUE(evicted.ok()) << evicted.error().text();

  // 130 rows over a maximum of 100: 40 go, the oldest of those neither the finding's 50 newest
  // (70..119) nor correlated (0): 1..40.
  std::vector<std::string> expected = {wide_id(0)};
  for (int i = 41; i < 120; ++i) expected.push_back(wide_id(i));
  for (int i = 200; i < 210; ++i) expected.push_back(wide_id(i));
  EXPECT_EQ(stored_flow_ids(), expected);
  // 3 file activities over a maximum of 1: 2 go, but the correlated one stays.
  EXPECT_THAT(stored("SELECT id FROM file_activities"), ElementsAre(wide_id(500)));
  EXPECT_EQ(s.bookkeeping.evicted_flows, 40u);
  EXPECT_EQ(s.bookkeeping.evicted_file_activities, 2u);
  EXPECT_EQ(s.bookkeeping.last_eviction_unix_ms, kNow);
}

TEST_F(HousekeepingTest, FlowsOfFindingsAnApprovalHidAreProtectedToo) {
  CoreHandle handle = create();
  CoreState& s = state(handle);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(s.store->upsert_flow(stored_flow(wide_id(i), kNow + i)).ok());
  s.detection->suppressed_flow_ids = {{wide_id(0)}, {wide_id(1), wide_id(77)}};
  s.bookkeeping.limits.max_flows = 1;

  ASSERT_TRUE(engine_check_storage(s, kNow).ok());
  EXPECT_THAT(stored_flow_ids(), ElementsAre(wide_id(0), wide_id(1)));
}

TEST_F(HousekeepingTest, APassThatCanDeleteNothingStallsUntilTheDatabaseGrows) {
  CoreHandle handle = create();
  CoreState& s = state(handle);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(s.store->upsert_flow(stored_flow(wide_id(i), kNow + i)).ok());
  s.detection->suppressed_flow_ids = {{wide_id(0), wide_id(1), wide_id(2)}};
  s.bookkeeping.limits.max_flows = 2;

  ASSERT_TRUE(engine_check_storage(s, kNow).ok());
  ASSERT_TRUE(s.bookkeeping.eviction_stalled_at_bytes.has_value());
  auto live = store::used_bytes(*s.store);
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(*s.bookkeeping.eviction_stalled_at_bytes, *live);

  // The protection went, but the database did not grow: the scans are skipped.
  s.detection->suppressed_flow_ids.clear();
  ASSERT_TRUE(engine_check_storage(s, kNow).ok());
  EXPECT_EQ(stored_flow_ids().size(), 3u);

  // Once it grows, the next pass looks again and evicts.
  add_filler(1);
  ASSERT_TRUE(engine_check_storage(s, kNow + 1).ok());
  EXPECT_THAT(stored_flow_ids(), ElementsAre(wide_id(2)));
  EXPECT_EQ(s.bookkeeping.eviction_stalled_at_bytes, std::nullopt);
}

TEST_F(HousekeepingTest, WithinEveryLimitTheCheckOnlyClearsTheStalledMark) {
  CoreHandle handle = create();
  CoreState& s = state(handle);
  ASSERT_TRUE(s.store->upsert_flow(stored_flow(wide_id(1), kNow)).ok());
  s.bookkeeping.eviction_stalled_at_bytes = 1;
  auto evicted = engine_check_storage(s, kNow);
  ASSERT_TRUE(evicted.ok());
  EXPECT_EQ(evicted->flows, 0u);
  EXPECT_EQ(s.bookkeeping.eviction_stalled_at_bytes, std::nullopt);
  EXPECT_EQ(stored_flow_ids().size(), 1u);
  EXPECT_EQ(s.bookkeeping.last_eviction_unix_ms, std::nullopt);
}

TEST_F(HousekeepingTest, NoEvictionBeforeTheFirstFindingsPassAndNoPassWhenNothingWent) {
  auto opened = store::SqliteStore::open(path());
  ASSERT_TRUE(opened.ok());
  CoreState s = engine_new(std::move(opened).value(), kRetentionMs);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.store->upsert_flow(stored_flow(wide_id(i), kNow + i)).ok());
    risk::flow_table_insert_restored(s.detection->flows, stored_flow(wide_id(i), kNow + i));
  }
  s.bookkeeping.limits.max_flows = 2;

  ASSERT_TRUE(engine_refresh(s, kNow + 10).ok());
  EXPECT_EQ(stored_flow_ids().size(), 3u);
  EXPECT_FALSE(s.bookkeeping.ready);
  EXPECT_EQ(s.bookkeeping.last_findings_evaluation_unix_ms, std::nullopt);

  // Ready now: the next refresh evicts, and because something went, evaluates findings.
  ASSERT_TRUE(engine_request_findings_now(s).ok());
  ASSERT_TRUE(engine_refresh(s, kNow + 20).ok());
  EXPECT_THAT(stored_flow_ids(), ElementsAre(wide_id(2)));
  EXPECT_EQ(s.detection->flows.size(), 1u);
  EXPECT_EQ(s.bookkeeping.last_findings_evaluation_unix_ms, kNow + 20);

  // Nothing to prune, evict or forget: no findings pass.
  ASSERT_TRUE(engine_refresh(s, kNow + 30).ok());
  EXPECT_EQ(s.bookkeeping.last_findings_evaluation_unix_ms, kNow + 20);
  EXPECT_EQ(s.bookkeeping.last_refresh_unix_ms, kNow + 30);
}

TEST_F(HousekeepingTest, TheRefreshThrottleHoldsRefreshesBackForThirtySeconds) {
  struct Case {
    const char* name;
    bool throttled_state;
    std::optional<int64_t> now_unix_ms;  // the call's time, when a call set it
    int64_t t;
    bool runs;
  };
  constexpr int64_t kLast = kNow;
  const Case cases[] = {
      {"no throttle", false, std::nullopt, kLast + 1, true},
      {"29,999 ms later", true, std::nullopt, kLast + 29'999, false},
      {"30,000 ms later", true, std::nullopt, kLast + 30'000, true},
      {"the call's time decides, not t", true, kLast + 30'000, kLast + 5, true},
      {"a clock stepped back", true, std::nullopt, kLast - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = store::SqliteStore::open(path());
    ASSERT_TRUE(opened.ok());
    CoreState s = engine_new(std::move(opened).value(), kRetentionMs);
    if (c.throttled_state) s.bookkeeping.throttle = EngineThrottle{1'000, kRefreshIntervalMs};
    ASSERT_TRUE(engine_refresh(s, kLast).ok());
    s.bookkeeping.now_unix_ms = c.now_unix_ms;

    ASSERT_TRUE(refresh_when_due(s, c.t).ok());
    EXPECT_EQ(s.bookkeeping.last_refresh_unix_ms, c.runs ? c.now_unix_ms.value_or(c.t) : kLast);
    // Held back or not, the high-water mark takes the time.
    EXPECT_EQ(s.bookkeeping.clock_high_water_unix_ms, std::max(kLast, c.t));
  }
}

TEST_F(HousekeepingTest, CompactionWaitsTenMinutesAndForAQuarterOfTheFileToBeFree) {
  struct Case {
    const char* name;
    std::optional<int64_t> last_compaction;
    int kept_mib;
    int freed_mib;
    bool runs;
  };
  const Case cases[] = {
      {"never compacted, more than half free", std::nullopt, 2, 3, true},
      {"599,999 ms after the last one", kNow - 599'999, 2, 3, false},
      {"600,000 ms after the last one", kNow - 600'000, 2, 3, true},
      {"less than a quarter free", std::nullopt, 8, 1, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = dir_.file("compaction-" + std::to_string(round++) + ".sqlite");
    auto opened = store::SqliteStore::open(db);
    ASSERT_TRUE(opened.ok());
    CoreState s = engine_new(std::move(opened).value(), kRetentionMs);
    add_filler(c.kept_mib, "kept", db);
    add_filler(c.freed_mib, "freed", db);
    drop_filler("freed", db);
    s.bookkeeping.last_compaction_unix_ms = c.last_compaction;
    ASSERT_GT(pragma("freelist_count", db), 0);

    ASSERT_TRUE(engine_compact_if_worthwhile(s, kNow).ok());
    EXPECT_EQ(pragma("freelist_count", db) == 0, c.runs);
    EXPECT_EQ(s.bookkeeping.last_compaction_unix_ms,
              c.runs ? std::optional<int64_t>(kNow) : c.last_compaction);
  }
}

// A fast stream of a trusted program's connections turns the smallest store over in well under
// the findings interval, so the passes between refreshes evict while the throttle still holds
// back the findings pass that would notice a new unsigned program. The pass that is owed runs
// before each eviction, so each unsigned program's finding is made and keeps its flow.
TEST_F(HousekeepingTest, AtTheSmallestLimitEveryUnsignedProgramInAFastStreamGetsItsFinding) {
  group_ingest_writes = true;
  CoreHandle handle = create();
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  ASSERT_TRUE(snapshot(handle).ok);  // the first findings pass: the engine is ready
  CoreState& s = state(handle);
  // 20,000 connections a second of the engine's clock, a new unsigned program every 50 ms.
  constexpr int kFlows = 12'000;
  constexpr int kFlowsPerMs = 20;
  constexpr int kProgramEvery = 1'000;
  std::vector<std::string> programs;
  for (int n = 0; n < kFlows; ++n) {
    pb::ObservationEnvelope e;
    if (n % kProgramEvery == kProgramEvery - 1) {
      programs.push_back("/opt/unsigned-" + std::to_string(programs.size()) + "/bin/tool");
      e = testing::unsigned_flow(now, 0, programs.back());
    } else {
      e = testing::unsigned_flow(now, 0, "/usr/bin/trusted");
      e.mutable_network()->mutable_application()->set_signing_status(pb::SIGNING_STATUS_TRUSTED);
      e.mutable_network()->mutable_application()->set_signer_name("Trusted Maker");
    }
    e.mutable_network()->set_flow_id(wide_id(n));
    ASSERT_EQ(ingest(handle, e), 1);
    if (n % kFlowsPerMs == kFlowsPerMs - 1) now += 1;
  }
  ASSERT_GT(s.bookkeeping.evicted_flows, 0u) << "the stream must outgrow the store";

  now += 1'000;  // the snapshot settles the pass still owed for the last program
  const testing::Snapshot snap = snapshot(handle, kNow - kDay, testing::kAll, testing::kAll);
  std::unordered_set<std::string> found;
  for (const pb::SecurityFinding& finding : snap.response.findings()) {
    if (finding.rule_id() == "APP-SIGN-001")
      found.insert(finding.trust_subject().executable_path());
  }
  for (const std::string& program : programs) EXPECT_TRUE(found.contains(program)) << program;
}

}  // namespace
}  // namespace velk::api
