// The engine's housekeeping, driven through the C functions where the application can reach
// it (ingest, snapshot, database limit, clear, pause) and through the engine where only the
// refresh can: retention at its exact boundary, eviction under the row and byte limits and
// what protects rows from it, the stalled mark, compaction, and clearing with its failures.

#include "core/api/housekeeping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ai/lead_batch.h"
#include "core/ai/novelty_digest.h"
#include "core/ai/public_catalog.h"
#include "core/ai/session_state.h"
#include "core/api/ai_operation.h"
#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/api/storage_status.h"
#include "core/api/test_core_calls.h"
#include "core/base/ip_address.h"
#include "core/risk/flow_table.h"
#include "core/store/ai_state.h"
#include "core/store/maintenance.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"
#include "velk/v1/ai.pb.h"

namespace velk::api {
namespace {

using testing::CoreCallsTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kDay;
using testing::kNow;
using testing::kTool;
using testing::uuid_text;
using velk::testing::RawDb;
namespace pb = ::velk::v1;

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kMinLimit = 10'485'760;
constexpr char kInvalidLimit[] =
    "core.invalid_storage_limit: the database limit must be between 10485760 and 2147483648 bytes";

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

TEST(EvictionSelect, AQuarterMillionFlowsOverTheMaximumLoseTheOldestTenPercentAndOne) {
  std::vector<store::AgeRow> rows;
  for (int i = 0; i < 250'001; ++i) rows.push_back({i, std::to_string(1'000'000 + i)});
  const std::vector<std::string> chosen = eviction_select(rows, {}, 250'000, false);
  ASSERT_EQ(chosen.size(), 25'001u);
  EXPECT_EQ(chosen.front(), "1000000");
  EXPECT_EQ(chosen.back(), "1025000");
}

// An observation of a connection that never got established: it raises no finding and joins
// no correlation, so nothing protects its flow from eviction.
pb::ObservationEnvelope attempted_flow(int64_t wall_time, uint8_t flow) {
  pb::ObservationEnvelope e = testing::unsigned_flow(wall_time, flow);
  e.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_ATTEMPTED);
  return e;
}

core::NetworkFlow stored_flow(const std::string& id, int64_t last_seen) {
  core::NetworkFlow f;
  f.id = *parse_uuid(id);
  f.first_seen_unix_ms = last_seen;
  f.last_seen_unix_ms = last_seen;
  f.destination.ip_address = *parse_ip_literal("203.0.113.9");
  f.destination.port = 443;
  f.collector_version = "1.4.0";
  return f;
}

core::FileActivityRecord stored_activity(const std::string& id, int64_t at) {
  core::FileActivityRecord a;
  a.id = *parse_uuid(id);
  a.timestamp_unix_ms = at;
  a.process_instance_id = "instance";
  a.path = "/Users/a/report.pdf";
  a.executable_path = kTool;
  return a;
}

// A version-4 UUID text numbered by two bytes, for tables of more than 255 rows.
std::string wide_id(int n) {
  Uuid id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[14] = static_cast<uint8_t>(n >> 8);
  id.bytes[15] = static_cast<uint8_t>(n);
  return format_uuid(id);
}

// Denies the statements `deny` picks on a connection while it lives: the way a test makes
// one exact step of an operation fail.
class DenyStatements {
 public:
  using Rule = std::function<bool(int action, std::string_view arg1)>;
  DenyStatements(sqlite3* db, Rule deny) : db_(db), deny_(std::move(deny)) {
    sqlite3_set_authorizer(db_, &DenyStatements::decide, this);
  }
  ~DenyStatements() { sqlite3_set_authorizer(db_, nullptr, nullptr); }

 private:
  static int decide(void* self, int action, const char* arg1, const char*, const char*,
                    const char*) {
    return static_cast<DenyStatements*>(self)->deny_(action, arg1 ? arg1 : "") ? SQLITE_DENY
                                                                               : SQLITE_OK;
  }
  sqlite3* db_;
  Rule deny_;
};

class HousekeepingTest : public CoreCallsTest {
 protected:
  static CoreState& state(CoreHandle handle) { return handle->state; }

  static std::string set_limit(CoreHandle handle, uint64_t bytes) {
    char* error = nullptr;
    const bool ok = velk_core_set_database_limit(handle, bytes, &error);
    std::string text = error ? error : "";
    velk_core_string_free(error);
    EXPECT_EQ(ok, text.empty());
    return text;
  }
  static std::string clear(CoreHandle handle) {
    char* error = nullptr;
    const bool ok = velk_core_clear(handle, &error);
    std::string text = error ? error : "";
    velk_core_string_free(error);
    EXPECT_EQ(ok, text.empty());
    return text;
  }

  // Data the engine never evicts, `mib` MiB of it, in a table of the test's own: the store
  // counts its pages like any other, and no refresh reads or rewrites it (the AI tables would
  // not do: every refresh saves the AI state, which deletes rows it cannot read).
  void add_filler(int mib, const std::string& prefix = "filler", const std::string& db = "") {
    commit_ingest_writes();
    RawDb raw(db.empty() ? path() : db);
    raw.exec("CREATE TABLE IF NOT EXISTS test_filler (id TEXT PRIMARY KEY, bytes TEXT NOT NULL)");
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(mib) + ") INSERT INTO test_filler(id, bytes) SELECT '" + prefix +
             "-' || i, printf('%.1048576c', 'x') FROM n");
  }
  void drop_filler(const std::string& prefix, const std::string& db = "") {
    commit_ingest_writes();
    RawDb(db.empty() ? path() : db)
        .exec("DELETE FROM test_filler WHERE id LIKE '" + prefix + "-%'");
  }
  std::vector<std::string> stored(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : RawDb(path()).rows(sql)) out.push_back(row.at(0));
    return out;
  }
  std::vector<std::string> stored_flow_ids() {
    return stored("SELECT id FROM network_flows ORDER BY last_seen_unix_ms, id");
  }
  int64_t pragma(const std::string& name, const std::string& db = "") {
    return std::stoll(RawDb(db.empty() ? path() : db).scalar("PRAGMA " + name));
  }
};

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

// What the store takes on disk: the database file and its write-ahead log.
uint64_t disk_bytes(const std::string& path) {
  uint64_t total = 0;
  for (const std::string& file : {path, path + "-wal"}) {
    std::error_code missing;
    const uintmax_t size = std::filesystem::file_size(file, missing);
    if (!missing) total += size;
  }
  return total;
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
  EXPECT_EQ(s.store->group_write_limit(), wal_room(kMinLimit) / 5'120);

  const uint64_t evicted = s.bookkeeping.evicted_flows;
  ASSERT_EQ(set_limit(handle, 2 * kMinLimit), "");
  add_filler(1, "again");
  ingest_checked_batch();
  EXPECT_EQ(s.bookkeeping.evicted_flows, evicted);
  EXPECT_EQ(s.store->group_write_limit(), wal_room(2 * kMinLimit) / 5'120);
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

// ---- the AI state in the refresh ---------------------------------------------------------

// A flow of an application to `ip`, last seen at `last_seen`.
core::NetworkFlow app_flow(int n, const std::string& ip, int64_t last_seen) {
  core::NetworkFlow f = stored_flow(wide_id(n), last_seen);
  f.destination.ip_address = *parse_ip_literal(ip);
  core::ApplicationIdentity app;
  app.stable_id = "path:" + std::string(kTool);
  app.executable_path = kTool;
  f.application = app;
  return f;
}

TEST(AiObserveFlowNovelty, OnlyEstablishedFlowsAfterTheWatermarkAreFed) {
  auto catalog = ai::ai_case_catalog();
  ASSERT_TRUE(catalog.ok());
  struct Case {
    const char* name;
    core::NetworkFlow flow;
    bool fed;
  };
  core::NetworkFlow attempted = app_flow(2, "198.51.100.2", kNow);
  attempted.state = core::FlowState::kAttempted;
  core::NetworkFlow unconfirmed = app_flow(3, "198.51.100.3", kNow);
  unconfirmed.establishment_unconfirmed = true;
  core::NetworkFlow no_application = app_flow(6, "198.51.100.6", kNow);
  no_application.application.reset();
  const Case cases[] = {
      {"established, after the watermark", app_flow(1, "198.51.100.1", kNow), true},
      {"attempted", attempted, false},
      {"establishment unconfirmed", unconfirmed, false},
      {"last seen exactly at the watermark", app_flow(4, "198.51.100.4", kNow - 60'000), false},
      {"a millisecond after the watermark", app_flow(5, "198.51.100.5", kNow - 59'999), true},
      {"no application, so no key", no_application, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    risk::FlowTable flows;
    risk::flow_table_insert_restored(flows, c.flow);
    ai::AiSession session;
    session.metadata.configuration.enabled = true;
    session.metadata.network_observations_after = kNow - 60'000;
    ai_observe_flow_novelty(flows, session, *catalog.value(), kNow);
    EXPECT_EQ(session.metadata.novelty.candidates.size(), c.fed ? 1u : 0u);
    if (c.fed) {
      const std::optional<std::string> key =
          ai::novelty_key_for_destination(c.flow, *catalog.value());
      ASSERT_TRUE(key.has_value());
      EXPECT_TRUE(ai::novelty_is_candidate(session.metadata.novelty, *key));
    }
  }

  // With AI off the memory is emptied, whatever the flows.
  risk::FlowTable flows;
  risk::flow_table_insert_restored(flows, app_flow(1, "198.51.100.1", kNow));
  ai::AiSession session;
  session.metadata.configuration.enabled = true;
  ai_observe_flow_novelty(flows, session, *catalog.value(), kNow);
  ASSERT_FALSE(session.metadata.novelty.empty());
  session.metadata.configuration.enabled = false;
  ai_observe_flow_novelty(flows, session, *catalog.value(), kNow);
  EXPECT_TRUE(session.metadata.novelty.empty());
}

class RefreshAiTest : public HousekeepingTest {
 protected:
  // "" on success, else the error text.
  static std::string ai_command(CoreHandle handle, const pb::AiCommand& command) {
    const std::string bytes = command.SerializeAsString();
    uint8_t* out = nullptr;
    size_t len = 0;
    char* error = nullptr;
    const bool ok = velk_core_ai_command(handle, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), &out, &len, &error);
    std::string text = error ? error : "";
    velk_core_bytes_free(out, len);
    velk_core_string_free(error);
    EXPECT_EQ(ok, text.empty());
    return text;
  }
  static void configure(CoreHandle handle, bool enabled) {
    pb::AiCommand command;
    pb::AiConfiguration* c = command.mutable_configure();
    c->set_enabled(enabled);
    c->set_provider(pb::AI_PROVIDER_BYOS);
    c->set_endpoint("https://example.com");
    c->set_model_id("model-1");
    c->set_daily_case_limit(20);
    c->set_daily_leads_enabled(true);
    ASSERT_EQ(ai_command(handle, command), "");
  }
  static std::string prepare_connection_test(CoreHandle handle) {
    pb::AiPrepareRequest request;
    request.set_purpose(pb::AI_PURPOSE_CONNECTION_TEST);
    const std::string bytes = request.SerializeAsString();
    uint8_t* out = nullptr;
    size_t len = 0;
    char* error = nullptr;
    const bool ok = velk_core_ai_prepare_request(
        handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out, &len, &error);
    EXPECT_TRUE(ok) << (error ? error : "");
    pb::AiReply reply;
    if (ok) {
      EXPECT_TRUE(reply.ParseFromArray(out, static_cast<int>(len)));
    }
    velk_core_bytes_free(out, len);
    velk_core_string_free(error);
    return reply.prepared().request_id();
  }
  // The AI state as the database holds it, read beside the handle's own connection.
  store::LocalState stored_ai() {
    auto opened = store::SqliteStore::open(path());
    EXPECT_TRUE(opened.ok());
    auto loaded = store::load_ai_state(*opened);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? std::move(loaded).value() : store::LocalState{};
  }
};

TEST_F(RefreshAiTest, TheRefreshMaintainsTheStoredSessionAndFeedsTheFlowsIntoItsNoveltyMemory) {
  auto catalog = ai::ai_case_catalog();
  ASSERT_TRUE(catalog.ok());
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "AI on" : "AI off");
    now = kNow;
    CoreHandle handle = create();
    configure(handle, true);
    ASSERT_FALSE(prepare_connection_test(handle).empty());
    ASSERT_EQ(stored_ai().pending.size(), 1u);
    if (!enabled) configure(handle, false);
    // Two established flows of two programs, one connection that never got established.
    ingest(handle, testing::unsigned_flow(kNow, 1));
    ingest(handle, testing::unsigned_flow(kNow, 2, "/Applications/Other.app/Contents/MacOS/Other",
                                          "198.51.100.7"));
    pb::ObservationEnvelope attempted = testing::unsigned_flow(kNow, 3, kTool, "203.0.113.5");
    attempted.mutable_network()->set_event_kind(pb::FLOW_EVENT_KIND_ATTEMPTED);
    ingest(handle, attempted);
    ASSERT_EQ(state(handle).detection->flows.size(), 3u);
    // Ingest refreshes were held back by the throttle: nothing fed yet.
    EXPECT_TRUE(stored_ai().metadata.novelty.empty());

    // Past the connection test's lifetime and the refresh interval.
    now = kNow + 150'000;
    snapshot(handle, kNow);

    const store::LocalState after = stored_ai();
    EXPECT_TRUE(after.pending.empty()) << "the expired request left at the refresh";
    EXPECT_EQ(after.metadata.budget_day, ai::ai_day_number(now));
    const ai::NoveltyBaseline& novelty = after.metadata.novelty;
    if (!enabled) {
      EXPECT_TRUE(novelty.empty());
    } else {
      EXPECT_EQ(novelty.entries.size(), 2u);
      EXPECT_EQ(novelty.candidates.size(), 2u);
      for (const core::NetworkFlow* flow :
           risk::flow_table_sorted_refs(state(handle).detection->flows)) {
        const std::optional<std::string> key =
            ai::novelty_key_for_destination(*flow, *catalog.value());
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(ai::novelty_is_candidate(novelty, *key),
                  flow->state != core::FlowState::kAttempted);
      }
    }
    destroy(handle);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
  }
}

TEST_F(RefreshAiTest, AnAiStateThatCannotBeReadEndsTheRefreshBeforeMemoryForgets) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow, 1));
  CoreState& s = state(handle);
  Status refreshed;
  {
    DenyStatements deny(s.store->connection(), [](int action, std::string_view table) {
      return action == SQLITE_READ && table == "ai_pending";
    });
    refreshed = engine_refresh(s, kNow + kDay + 1);
  }
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(
      refreshed.error().text(),
      "store.sqlite: SQLite operation failed: access to ai_pending.record_json is prohibited");
  // The store's retention ran before the AI state; memory's did not.
  EXPECT_THAT(stored_flow_ids(), IsEmpty());
  EXPECT_EQ(s.detection->flows.size(), 1u);

  ASSERT_TRUE(engine_refresh(s, kNow + kDay + 2).ok());
  EXPECT_EQ(s.detection->flows.size(), 0u);
}

// Everything the user decided, as a snapshot shows it.
struct Decisions {
  std::vector<std::string> rules, blocked, trusted;
  friend bool operator==(const Decisions&, const Decisions&) = default;
};
Decisions decisions(const pb::SnapshotResponse& r) {
  Decisions d;
  // A rule's settings; whether it can run depends on the data the engine holds.
  for (const auto& rule : r.rules()) {
    d.rules.push_back(
        rule.rule_id() + (rule.state() == pb::RULE_STATE_DISABLED ? " disabled" : "") +
        (rule.auto_block() ? " auto-block" : "") +
        (rule.has_severity_override() ? " severity " + std::to_string(rule.severity_override())
                                      : ""));
  }
  for (const auto& program : r.blocked_programs()) d.blocked.push_back(program.SerializeAsString());
  for (const auto& behavior : r.trusted_behaviors())
    d.trusted.push_back(behavior.SerializeAsString());
  return d;
}

constexpr char kAiMetadata[] =
    R"({"configuration":{"enabled":true,"provider":"velk","endpoint":"https://ai.example","model_id":"",)"
    R"("daily_case_limit":20,"always_mask":[],"daily_leads_enabled":true},"budget_day":19675,"used_cases":2,)"
    R"("last_leads_day":null,"lead_batch":null,"seen_pairs":{"host:a":1700000000000},"novelty":{"entries":{}},)"
    R"("network_observations_after":1700000000000})";

TEST_F(HousekeepingTest, ClearingForgetsWhatWasObservedAndKeepsWhatTheUserDecided) {
  CoreHandle handle = create();
  const std::string other = "/Applications/Other.app/Contents/MacOS/Other";
  ingest(handle, testing::file_read(kNow, 101, std::string("instance-") + kTool));
  ingest(handle, testing::unsigned_flow(kNow, 1));
  ingest(handle, testing::unsigned_flow(kNow, 2, other));
  pb::ObservationEnvelope enrichment = testing::envelope(kNow);
  enrichment.mutable_destination_enrichment()->set_ip_address("93.184.216.34");
  enrichment.mutable_destination_enrichment()->set_country_code("DE");
  enrichment.mutable_destination_enrichment()->set_source("collector-lookup");
  ingest(handle, enrichment);
  ASSERT_TRUE(state(handle).detection->capabilities.destination_enrichment);
  now += 1'000;
  ASSERT_EQ(rule(handle, "NET-ASN-001", false, pb::SEVERITY_HIGH, true), "");
  ASSERT_EQ(block(handle, other, true), "");
  ASSERT_EQ(trust(handle, "APP-SIGN-001", kTool, "unsigned", true), "");
  RawDb(path()).exec(
      std::string("INSERT OR REPLACE INTO ai_metadata(id, record_json) VALUES (1, '") +
      kAiMetadata + "')");
  ASSERT_TRUE(velk_core_set_paused(handle, true, nullptr));
  const pb::SnapshotResponse before = snapshot(handle).response;
  ASSERT_GT(before.flows_size(), 0);
  ASSERT_GT(before.findings_size(), 0);
  ASSERT_GT(before.file_flow_correlations_size(), 0);
  ASSERT_EQ(before.trusted_behaviors(0).suppressed_findings(), 1u);
  const std::string installation =
      RawDb(path()).scalar("SELECT installation_uuid FROM installation_identity");

  ASSERT_EQ(clear(handle), "");

  now += 60'000;
  const pb::SnapshotResponse after = snapshot(handle).response;
  EXPECT_EQ(after.flows_size(), 0);
  EXPECT_EQ(after.file_activities_size(), 0);
  EXPECT_EQ(after.file_flow_correlations_size(), 0);
  EXPECT_EQ(after.findings_size(), 0);
  EXPECT_EQ(after.storage().flow_count(), 0u);
  // Rules, blocks and approvals as they were, with the approval's count until the next pass.
  EXPECT_EQ(decisions(after), decisions(before));
  EXPECT_TRUE(after.monitoring_paused());
  EXPECT_EQ(after.effective_capabilities().SerializeAsString(), "");
  EXPECT_EQ(RawDb(path()).scalar("SELECT installation_uuid FROM installation_identity"),
            installation);
  EXPECT_THAT(RawDb(path()).scalar("SELECT record_json FROM ai_metadata"),
              ::testing::AllOf(::testing::HasSubstr(R"("daily_case_limit":20)"),
                               ::testing::HasSubstr(R"("used_cases":2)"),
                               ::testing::EndsWith(R"("seen_pairs":{}})")));
  EXPECT_EQ(state(handle).detection->flows.size(), 0u);
  EXPECT_EQ(state(handle).detection->correlator.size(), 0u);
  EXPECT_TRUE(state(handle).detection->identities.empty());
  EXPECT_TRUE(state(handle).detection->destination_enrichment.empty());
  EXPECT_FALSE(state(handle).bookkeeping.findings_pending);
  EXPECT_TRUE(state(handle).bookkeeping.ready);

  // Still paused: a new observation is dropped.
  ingest(handle, testing::unsigned_flow(now, 3));
  EXPECT_EQ(state(handle).detection->flows.size(), 0u);
}

TEST_F(HousekeepingTest, AClearWhoseFinalCheckpointFailsStillForgetsEverythingInMemory) {
  CoreHandle handle = create();
  ingest(handle, testing::file_read(kNow, 101, std::string("instance-") + kTool));
  ingest(handle, testing::unsigned_flow(kNow, 1));
  now += 1'000;
  ASSERT_EQ(snapshot(handle).response.file_flow_correlations_size(), 1);

  std::string error;
  {
    DenyStatements deny(state(handle).store->connection(), [](int action, std::string_view pragma) {
      return action == SQLITE_PRAGMA && pragma == "wal_checkpoint";
    });
    error = clear(handle);
  }
  EXPECT_EQ(error, "store.sqlite: SQLite operation failed: not authorized");
  EXPECT_EQ(state(handle).detection->flows.size(), 0u);
  EXPECT_EQ(state(handle).detection->correlator.size(), 0u);

  // The next findings pass starts from the empty picture: nothing cleared comes back.
  now += 1'000;
  ingest(handle, testing::unsigned_flow(now, 2));
  now += 1'000;
  const pb::SnapshotResponse after = snapshot(handle).response;
  ASSERT_EQ(after.flows_size(), 1);
  EXPECT_EQ(after.flows(0).id(), uuid_text(2));
  EXPECT_EQ(after.file_flow_correlations_size(), 0);
  EXPECT_THAT(stored("SELECT flow_id FROM file_flow_correlations"), IsEmpty());
  for (const pb::SecurityFinding& finding : after.findings()) {
    EXPECT_THAT(finding.related_flow_ids(), ElementsAre(uuid_text(2)));
  }
}

TEST_F(HousekeepingTest, AClearThatFailsBeforeItsCommitChangesNothingInMemory) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow, 1));
  now += 1'000;
  std::string error;
  {
    DenyStatements deny(state(handle).store->connection(), [](int action, std::string_view table) {
      return action == SQLITE_DELETE && table == "ai_profiles";
    });
    error = clear(handle);
  }
  EXPECT_EQ(error, "store.sqlite: SQLite operation failed: not authorized");
  EXPECT_EQ(state(handle).detection->flows.size(), 1u);
  EXPECT_THAT(stored_flow_ids(), ElementsAre(uuid_text(1)));
  EXPECT_EQ(snapshot(handle).response.flows_size(), 1);
}

}  // namespace
}  // namespace velk::api
