// The engine's housekeeping at its refresh, driven through the C functions where the
// application can reach it (ingest, snapshot, database limit) and through the engine where only
// the refresh can: which rows an eviction pass takes, retention at its exact boundary, eviction
// under the byte limit, open flows the limit removed, the limit's bounds and its lowering, and
// a sustained stream at the smallest limit.

#include "core/api/housekeeping_test_fixture.h"

namespace velk::api {
namespace {

using namespace housekeeping_fixture;

std::vector<store::AgeRow> age_rows(int count) {
  std::vector<store::AgeRow> out;
  for (int i = 0; i < count; ++i) out.push_back({i, "r" + std::to_string(100 + i)});
  return out;
}

TEST(EvictionSelect, TakesTheOldestUnprotectedRowsUpToItsTarget) {
  struct Case {
    const char* name;
    int rows;
    std::unordered_set<std::string> protected_ids;
    uint64_t max_rows;
    bool over_bytes;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"within every limit", 5, {}, 10, false, {}},
      {"over the byte limit: half of 7, rounded up",
       7,
       {},
       250'000,
       true,
       {"r100", "r101", "r102", "r103"}},
      {"over the byte limit: half of the unprotected only",
       7,
       {"r100", "r102", "r104"},
       250'000,
       true,
       {"r101", "r103"}},
      {"one over the row maximum: down to 90 % of it", 11, {}, 10, false, {"r100", "r101"}},
      {"protected rows count toward the total but are never chosen",
       11,
       {"r100"},
       10,
       false,
       {"r101", "r102"}},
      {"the byte limit's half wins when larger",
       11,
       {},
       10,
       true,
       {"r100", "r101", "r102", "r103", "r104", "r105"}},
      {"never more than the candidates",
       12,
       {"r100", "r101", "r102", "r103", "r104", "r105", "r106", "r107", "r108", "r109"},
       2,
       false,
       {"r110", "r111"}},
      {"every row protected", 3, {"r100", "r101", "r102"}, 1, true, {}},
      {"exactly at the row maximum", 10, {}, 10, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eviction_select(age_rows(c.rows), c.protected_ids, c.max_rows, c.over_bytes),
              c.chosen);
  }
}

// Over the byte limit a pass takes the rows its share of the way down to the low-water mark
// needs when that is more than half the candidates, never more than the candidates.
TEST(EvictionSelect, OverTheByteLimitTheWayToTheLowWaterMarkWinsOverHalf) {
  const std::vector<store::AgeRow> rows = age_rows(10);
  EXPECT_EQ(eviction_select(rows, {}, 250'000, true, 7).size(), 7u);
  EXPECT_EQ(eviction_select(rows, {}, 250'000, true, 2).size(), 5u);
  EXPECT_THAT(
      eviction_select(rows, {"r100", "r102", "r104", "r106", "r108", "r109"}, 250'000, true, 7),
      ElementsAre("r101", "r103", "r105", "r107"));
  EXPECT_THAT(eviction_select(rows, {}, 250'000, false, 7), IsEmpty());  // within the limit
}

// Rows held back as a last resort (flows still open) go only once every other candidate is
// taken, however old they are; the count to take is the same.
TEST(EvictionSelect, RowsHeldBackGoOnlyAfterEveryOtherCandidate) {
  const std::vector<store::AgeRow> rows = age_rows(7);
  const std::unordered_set<std::string> open = {"r100", "r101", "r103"};
  struct Case {
    const char* name;
    std::unordered_set<std::string> protected_ids;
    uint64_t max_rows;
    bool over_bytes;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"half of 7: the four closed ones", {}, 250'000, true, {"r102", "r104", "r105", "r106"}},
      {"two over 5 rows' 90 %: the oldest closed", {}, 5, false, {"r102", "r104", "r105"}},
      {"more than the closed: then the oldest open",
       {"r105", "r106"},
       2,
       false,
       {"r102", "r104", "r100", "r101", "r103"}},
      {"a protected open row stays protected",
       {"r100"},
       3,
       false,
       {"r102", "r104", "r105", "r106", "r101"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eviction_select(rows, c.protected_ids, c.max_rows, c.over_bytes, 0, &open), c.chosen);
  }
}

// Only the newest held-back rows are held back, up to a quarter of the rows the pass leaves (at
// least kMinHeldBackRows); older ones go oldest first with the rest.
TEST(EvictionSelect, HeldBackRowsAreBoundedToAQuarterOfWhatThePassLeaves) {
  // 400 rows, the oldest 300 held back (open), the newest 100 not.
  std::vector<store::AgeRow> rows;
  std::unordered_set<std::string> open;
  const auto id = [](int i) { return std::to_string(1'000 + i); };
  for (int i = 0; i < 400; ++i) {
    rows.push_back({i, id(i)});
    if (i < 300) open.insert(id(i));
  }
  struct Case {
    const char* name;
    uint64_t max_rows;
    bool over_bytes;
    uint64_t to_low_water;
    std::vector<std::pair<int, int>> chosen;  // ranges [begin, end) of rows, in order
  };
  const Case cases[] = {
      // 130 go, 270 stay: the newest 67 open rows (233..299) are held back.
      {"a quarter of what stays", 300, false, 0, {{0, 130}}},
      // 201 go, 199 stay: a quarter is 49, so the least, 64 (236..299), are held back.
      {"at least the least held back", 222, false, 0, {{0, 201}}},
      // 265 go: every row not held back first, oldest first.
      {"past the open rows not held back", 150, false, 0, {{0, 236}, {300, 329}}},
      {"over the byte limit", 250'000, true, 300, {{0, 236}, {300, 364}}},
      // Every other row goes: then the held-back ones, oldest first.
      {"all but three", 3, false, 0, {{0, 236}, {300, 400}, {236, 298}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const auto& [begin, end] : c.chosen) {
      for (int i = begin; i < end; ++i) expected.push_back(id(i));
    }
    EXPECT_EQ(eviction_select(rows, {}, c.max_rows, c.over_bytes, c.to_low_water, &open), expected);
  }
}

TEST(EvictionSelect, AQuarterMillionFlowsOverTheMaximumLoseTheOldestTenPercentAndOne) {
  std::vector<store::AgeRow> rows;
  for (int i = 0; i < 250'001; ++i) rows.push_back({i, std::to_string(1'000'000 + i)});
  const std::vector<std::string> chosen = eviction_select(rows, {}, 250'000, false);
  ASSERT_EQ(chosen.size(), 25'001u);
  EXPECT_EQ(chosen.front(), "1000000");
  EXPECT_EQ(chosen.back(), "1025000");
}

TEST_F(HousekeepingTest,
       RetentionKeepsAFlowExactlyAtTheCutoffAndPrunesOneAMillisecondOlderWithItsCorrelation) {
  CoreHandle handle = create();
  const std::string other = "/Applications/Other.app/Contents/MacOS/Other";
  ingest(handle, testing::file_read(kNow, 101, std::string("instance-") + kTool));
  ingest(handle, testing::unsigned_flow(kNow, 1));
  ingest(handle, testing::file_read(kNow - 1, 102, "instance-" + other));
  ingest(handle, testing::unsigned_flow(kNow - 1, 2, other));
  now += 1'000;
  ASSERT_EQ(snapshot(handle).response.file_flow_correlations_size(), 2);

  // The refresh of this snapshot puts the cutoff exactly at the first flow's last sighting.
  now = kNow + kDay;
  const pb::SnapshotResponse after = snapshot(handle, kNow - 1).response;

  ASSERT_EQ(after.flows_size(), 1);
  EXPECT_EQ(after.flows(0).id(), uuid_text(1));
  ASSERT_EQ(after.file_activities_size(), 1);
  EXPECT_EQ(after.file_activities(0).id(), uuid_text(101));
  ASSERT_EQ(after.file_flow_correlations_size(), 1);
  EXPECT_EQ(after.file_flow_correlations(0).flow_id(), uuid_text(1));
  EXPECT_EQ(after.storage().oldest_flow_unix_ms(), kNow);
  EXPECT_THAT(stored_flow_ids(), ElementsAre(uuid_text(1)));
  EXPECT_THAT(stored("SELECT flow_id FROM file_flow_correlations"), ElementsAre(uuid_text(1)));
  // Memory forgot the same, and the findings of the pruned program went with its flow.
  EXPECT_EQ(state(handle).detection->flows.size(), 1u);
  EXPECT_EQ(state(handle).detection->correlator.size(), 1u);
  for (const pb::SecurityFinding& finding : after.findings()) {
    EXPECT_THAT(finding.related_flow_ids(), ElementsAre(uuid_text(1)));
  }
}

TEST_F(HousekeepingTest, OverTheByteLimitHalfTheUnprotectedFlowsGoInOnePassOldestFirst) {
  CoreHandle handle = create();
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  // Flows 5 and 4 share a time at the edge of what goes: the smaller id goes first.
  const std::pair<uint8_t, int64_t> flows[] = {{1, 1}, {2, 2}, {3, 3}, {5, 4},
                                               {4, 4}, {6, 5}, {7, 6}};
  for (auto [flow, offset] : flows) ingest(handle, attempted_flow(kNow - 100 + offset, flow));
  ASSERT_THAT(stored("SELECT id FROM security_findings"), IsEmpty());
  add_filler(11);

  now += 30'000;  // the snapshot's refresh is due
  const pb::SnapshotResponse after = snapshot(handle).response;

  EXPECT_THAT(stored_flow_ids(), ElementsAre(uuid_text(5), uuid_text(6), uuid_text(7)));
  EXPECT_EQ(state(handle).detection->flows.size(), 3u);
  const pb::StorageStatus& storage = after.storage();
  EXPECT_EQ(storage.flow_count(), 3u);
  EXPECT_EQ(storage.evicted_flows(), 4u);
  EXPECT_EQ(storage.evicted_file_activities(), 0u);
  EXPECT_EQ(storage.last_eviction_unix_ms(), now);
  EXPECT_EQ(storage.oldest_flow_unix_ms(), kNow - 96);
  EXPECT_EQ(storage.max_flows(), 250'000u);
  EXPECT_EQ(storage.retention_ms(), kDay);
  EXPECT_GE(storage.database_bytes(), 11 * kMiB);
}

// An open flow the limit removed is stored again by its next event: it keeps the time it was
// first seen, while a closed flow removed the same way is not remembered at all.
TEST_F(HousekeepingTest, AnOpenFlowEvictedAndStoredAgainKeepsItsFirstSighting) {
  CoreHandle handle = create();
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  for (uint8_t flow = 1; flow <= 7; ++flow) ingest(handle, attempted_flow(kNow - 100 + flow, flow));
  pb::ObservationEnvelope closed = attempted_flow(kNow - 98, 2);
  closed.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_FAILED);
  ingest(handle, closed);  // flow 2 ended: it is no longer open
  add_filler(11);
  now += 30'000;
  snapshot(handle);
  // Flows 1 to 4 went (the oldest by last sight); of them 1, 3 and 4 were open.
  ASSERT_THAT(stored_flow_ids(), ElementsAre(uuid_text(5), uuid_text(6), uuid_text(7)));
  EXPECT_EQ(state(handle).detection->evicted_open_first_seen.size(), 3u);
  drop_filler("filler");

  pb::ObservationEnvelope close = attempted_flow(now - 10, 1);
  close.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_CLOSED);
  ingest(handle, close);
  commit_ingest_writes();
  const auto rows = RawDb(path()).rows(
      "SELECT first_seen_unix_ms, last_seen_unix_ms FROM "
      "network_flows WHERE id = '" +
      uuid_text(1) + "'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::stoll(rows[0].at(0)), kNow - 99);
  EXPECT_EQ(std::stoll(rows[0].at(1)), now - 10);
  EXPECT_EQ(state(handle).detection->evicted_open_first_seen.size(), 2u);  // forgotten once used

  // Clearing local data forgets the rest.
  ASSERT_EQ(clear(handle), "");
  EXPECT_TRUE(state(handle).detection->evicted_open_first_seen.empty());
}

// Over the byte limit the closed flows go before any open one, even when the open ones are
// older: a connection still open is what the window shows as going on.
TEST_F(HousekeepingTest, AnOpenFlowIsEvictedOnlyOnceNoClosedFlowIsLeftToEvict) {
  CoreHandle handle = create();
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  for (uint8_t flow = 1; flow <= 7; ++flow) ingest(handle, attempted_flow(kNow - 100 + flow, flow));
  for (uint8_t flow = 5; flow <= 7; ++flow) {
    pb::ObservationEnvelope closed = attempted_flow(kNow - 100 + flow, flow);
    closed.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_CLOSED);
    ingest(handle, closed);
  }
  add_filler(11);
  now += 30'000;  // the snapshot's refresh is due
  snapshot(handle);
  // Half of the seven go: the three closed ones, then the oldest open one.
  EXPECT_THAT(stored_flow_ids(), ElementsAre(uuid_text(2), uuid_text(3), uuid_text(4)));
  EXPECT_EQ(state(handle).bookkeeping.evicted_flows, 4u);
  EXPECT_EQ(state(handle).detection->flows.size(), 3u);
}

// At the smallest limit, 1,500 quiet open flows (held connections that report nothing more),
// about as many as the limit holds, beside a stream of closed ones: after each pass the store keeps
// at least seven tenths of the closed history it keeps without them (open flows keep at most a
// quarter of what a pass leaves), where before they kept every open flow and with it half of the
// store.
TEST_F(HousekeepingTest, QuietOpenFlowsKeepAtMostAQuarterOfAFullStoreFromTheClosedHistory) {
  const auto closed_kept = [&](int quiet_open) -> uint64_t {
    CoreHandle handle = create();
    EXPECT_EQ(set_limit(handle, kMinLimit), "");
    CoreState& s = state(handle);
    s.bookkeeping.ready = true;
    // Rows of a few KB each: fewer than 2,000 fill the limit, and 6,000 fill it several times.
    const auto add = [&](int n, int64_t at, core::FlowState flow_state) {
      core::NetworkFlow flow = stored_flow(wide_id(n), at);
      flow.state = flow_state;
      flow.collector_version = std::string(2'000, 'v');
      EXPECT_TRUE(s.store->upsert_flow(flow).ok());
      risk::flow_table_insert_restored(s.detection->flows, flow);
    };
    int n = 0;
    for (; n < quiet_open; ++n) add(n, kNow - 3'600'000 + n, core::FlowState::kEstablished);
    uint64_t fewest = UINT64_MAX;
    int passes = 0;
    for (int closed = 0; closed < 6'000; ++closed, ++n) {
      add(n, kNow + closed, core::FlowState::kClosed);
      if (closed % 64 != 63) continue;
      const uint64_t before = s.bookkeeping.evicted_flows;
      EXPECT_TRUE(engine_check_storage(s, kNow + closed).ok());
      if (s.bookkeeping.evicted_flows == before) continue;
      // The first pass only shows how many open flows were there to begin with.
      if (++passes == 1) continue;
      const auto count = RawDb(path()).scalar(
          "SELECT COUNT(*) FROM network_flows WHERE last_seen_unix_ms >= " + std::to_string(kNow));
      fewest = std::min<uint64_t>(fewest, std::stoull(count));
    }
    EXPECT_GE(passes, 3) << "the stream filled the limit several times";
    destroy(handle);
    std::filesystem::remove(path());
    std::filesystem::remove(path() + "-wal");
    std::filesystem::remove(path() + "-shm");
    return fewest;
  };
  const uint64_t without = closed_kept(0);
  const uint64_t beside = closed_kept(1'500);
  ASSERT_GT(without, 1'000u);
  EXPECT_GE(beside * 10, without * 7)
      << beside << " closed flows kept beside the open ones, " << without << " without them";
}

TEST_F(HousekeepingTest, TheDatabaseLimitHasBounds) {
  struct Case {
    const char* name;
    uint64_t bytes;
    std::string error;
  };
  const Case cases[] = {
      {"one byte under the smallest", 10'485'759, kInvalidLimit},
      {"the smallest", 10'485'760, ""},
      {"the largest", 2'147'483'648, ""},
      {"one byte over the largest", 2'147'483'649, kInvalidLimit},
      {"zero", 0, kInvalidLimit},
  };
  CoreHandle handle = create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = state(handle).bookkeeping.limits.database_limit_bytes;
    EXPECT_EQ(set_limit(handle, c.bytes), c.error);
    EXPECT_EQ(state(handle).bookkeeping.limits.database_limit_bytes,
              c.error.empty() ? c.bytes : before);
  }
}

TEST_F(HousekeepingTest, LoweringTheLimitEvictsUntilTheDatabaseFitsOrNothingCanGoAndThenCompacts) {
  CoreHandle handle = create();
  for (uint8_t flow = 1; flow <= 7; ++flow) ingest(handle, attempted_flow(kNow - 100 + flow, flow));
  add_filler(11);
  add_filler(1, "freed");
  drop_filler("freed");
  now += 5'000;

  ASSERT_EQ(set_limit(handle, kMinLimit), "");

  // 4, then 2, then 1 went; the filler cannot go, so the loop stopped when a pass found nothing.
  EXPECT_THAT(stored_flow_ids(), IsEmpty());
  EXPECT_EQ(state(handle).bookkeeping.evicted_flows, 7u);
  EXPECT_EQ(state(handle).bookkeeping.limits.database_limit_bytes, kMinLimit);
  EXPECT_EQ(state(handle).bookkeeping.last_compaction_unix_ms, now);
  EXPECT_EQ(state(handle).bookkeeping.now_unix_ms, now);
  EXPECT_EQ(pragma("freelist_count"), 0);
}

// Short connections of two programs, far more than the database limit holds: every flow
// taken in is either still stored or counted as evicted by the limit; none goes unaccounted.
TEST_F(HousekeepingTest, EveryFlowTakenInIsStoredOrCountedAsEvicted) {
  CoreHandle handle = create();
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  // Long program paths make each stored row large, so fewer flows fill the limit.
  const std::string steady = "/opt/" + std::string(900, 's') + "/steady";
  const std::string other = "/opt/" + std::string(900, 'o') + "/other";
  constexpr int kFlows = 10'000;
  for (int i = 0; i < kFlows; ++i) {
    pb::ObservationEnvelope e = attempted_flow(now, 0);
    e.mutable_network()->set_flow_id(wide_id(i));
    e.mutable_network()->mutable_application()->set_executable_path(i % 13 == 0 ? other : steady);
    ASSERT_EQ(ingest(handle, e), 1);
    now += 1;
  }
  now += 60'000;
  const pb::StorageStatus storage = snapshot(handle, now - kDay).response.storage();
  EXPECT_GT(storage.evicted_flows(), 0u);  // the limit did act
  EXPECT_EQ(storage.flow_count() + storage.evicted_flows(), static_cast<uint64_t>(kFlows));
  EXPECT_EQ(stored_flow_ids().size(), storage.flow_count());
  EXPECT_EQ(state(handle).bookkeeping.diagnostics.rejected_observations, 0u);
}

// A busy machine at the smallest limit: 2,000 connections a second, each reported opened and,
// twenty connections later, closed, for long enough to fill the limit several times, with a
// snapshot after every batch of 1,000 observations as the application takes them. The database
// file and its log together never exceed the limit by more than a tenth, every finding's
// flows are stored whenever a snapshot shows it, and a program that went quiet early keeps the
// 50 newest of its flows behind its finding.
TEST_F(HousekeepingTest, ASustainedStreamAtTheSmallestLimitStaysWithinItOnDiskAndKeepsEvidence) {
  group_ingest_writes = true;
  CoreHandle handle = create();
  ASSERT_EQ(set_limit(handle, kMinLimit), "");
  // Long program paths make each stored row large (about 12 KB with its index entries), so a
  // few thousand connections fill the limit several times.
  const std::string busy = "/opt/" + std::string(3'000, 'b') + "/busy-";
  const std::string quiet = "/opt/quiet/tool";
  constexpr int kQuietFlows = 120;
  constexpr int kConnections = 2'000;
  constexpr int kCloseLag = 20;
  constexpr int kBatch = 1'000;
  const auto report = [&](int n, pb::FlowEventKind kind) {
    pb::ObservationEnvelope e =
        testing::unsigned_flow(now, 0, n < kQuietFlows ? quiet : busy + std::to_string(n % 3));
    e.mutable_network()->set_flow_id(wide_id(n));
    e.mutable_network()->set_event_kind(kind);
    return e;
  };
  const auto evidence_is_stored = [](const pb::SnapshotResponse& response) {
    std::unordered_set<std::string> flows;
    for (const pb::NetworkFlow& flow : response.flows()) flows.insert(flow.id());
    for (const pb::SecurityFinding& finding : response.findings()) {
      for (const std::string& id : finding.related_flow_ids()) {
        if (!flows.contains(id)) return false;
      }
    }
    return true;
  };

  std::vector<std::string> quiet_evidence;
  uint64_t peak = 0;
  for (int i = 0; i < 2 * kConnections; ++i) {
    const int connection = i / 2;
    const bool opening = i % 2 == 0 || connection < kCloseLag;
    const int n = opening ? connection : connection - kCloseLag;
    ASSERT_EQ(ingest(handle,
                     report(n, opening ? pb::FLOW_EVENT_KIND_OPENED : pb::FLOW_EVENT_KIND_CLOSED)),
              1);
    if (i % 4 == 3) ++now;  // four observations a millisecond
    if (i == 2 * (kQuietFlows + kCloseLag)) {
      // The quiet program has closed all its connections. A second's pause lets the findings
      // pass through its throttle, and the quiet program's finding names its 50 newest flows.
      now += 1'000;
      const testing::Snapshot paused = snapshot(handle, kNow - kDay);
      ASSERT_TRUE(paused.ok) << paused.error;
      EXPECT_EQ(paused.response.storage().evicted_flows(), 0u);
      for (const pb::SecurityFinding& finding : paused.response.findings()) {
        if (finding.trust_subject().executable_path() != quiet) continue;
        quiet_evidence.assign(finding.related_flow_ids().begin(), finding.related_flow_ids().end());
      }
      ASSERT_EQ(quiet_evidence.size(), 50u);
    }
    if (i % 50 == 0) peak = std::max(peak, disk_bytes(path()));
    if (i % kBatch != kBatch - 1) continue;
    const testing::Snapshot snap = snapshot(handle, kNow - kDay);
    ASSERT_TRUE(snap.ok) << snap.error;
    peak = std::max(peak, disk_bytes(path()));
    ASSERT_TRUE(evidence_is_stored(snap.response)) << "at observation " << i;
  }
  ASSERT_FALSE(quiet_evidence.empty());

  EXPECT_LE(peak, kMinLimit / 10 * 11);
  EXPECT_GE(peak, kMinLimit / 10 * 9);  // the stream did reach the limit
  const testing::Snapshot last = snapshot(handle, kNow - kDay);
  ASSERT_TRUE(last.ok);
  const pb::StorageStatus& storage = last.response.storage();
  // The limit acted several times over: far more flows went than the store holds.
  EXPECT_GE(storage.evicted_flows(), 2 * storage.flow_count());
  // The quiet program's 50 newest flows are its finding's evidence; its older ones went.
  const std::vector<std::string> kept_ids = stored_flow_ids();
  const std::unordered_set<std::string> kept(kept_ids.begin(), kept_ids.end());
  for (const std::string& id : quiet_evidence) EXPECT_TRUE(kept.contains(id)) << id;
  for (int n = 0; n < kQuietFlows; ++n) {
    EXPECT_EQ(kept.contains(wide_id(n)), n >= kQuietFlows - 50) << "quiet flow " << n;
  }
  bool quiet_finding = false;
  for (const pb::SecurityFinding& finding : last.response.findings()) {
    if (finding.trust_subject().executable_path() != quiet) continue;
    quiet_finding = true;
    EXPECT_EQ(finding.related_flow_ids_size(), 50);
  }
  EXPECT_TRUE(quiet_finding);
}

}  // namespace
}  // namespace velk::api
