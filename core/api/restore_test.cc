// Start-up restore: a new handle on an existing database shows what the previous one showed,
// and the replay reads the retention window page by page, past damaged rows, into the
// in-memory tables.

#include "core/api/restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/api/test_core_calls.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"

namespace velk::api {
namespace {

using testing::CoreCallsTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kAll;
using testing::kDay;
using testing::kNow;
using testing::kTool;
using testing::uuid_text;
namespace pb = ::velk::v1;

// A second program beside kTool, so that blocking one and trusting the other in the same test can
// be told apart afterwards.
constexpr char kOther[] = "/opt/other/tool";

// A complete inventory holding one daemon. Ingesting it is what turns on the launch_item_inventory
// capability that the restart tests look for.
pb::ObservationEnvelope launch_items(int64_t wall_time) {
  pb::ObservationEnvelope e = testing::envelope(wall_time);
  pb::HostInventory* h = e.mutable_host_inventory();
  h->set_status(pb::INVENTORY_STATUS_COMPLETE);
  pb::LaunchItem* item = h->mutable_launch_items()->add_items();
  item->set_kind(pb::LAUNCH_ITEM_KIND_DAEMON);
  item->set_identifier("com.example.agent");
  item->mutable_program()->set_path("/Library/Example/agent");
  return e;
}

// Everything of a snapshot that a restart must keep; the storage figures and diagnostics
// belong to the handle and the moment.
pb::SnapshotResponse kept_parts(pb::SnapshotResponse r) {
  // The response is taken by value, so the caller's own copy keeps its storage figures for later
  // checks.
  r.clear_storage();
  r.clear_ingest_diagnostics();
  return r;
}

class RestoreTest : public CoreCallsTest {};

// Fills the database through one handle, takes decisions, closes it and compares the snapshot of a
// second handle, which has nothing but the database to work from.
TEST_F(RestoreTest, NewHandleShowsWhatThePreviousOneShowed) {
  CoreHandle first = create();
  ingest(first, testing::file_read(kNow - 3'000, 90, std::string("instance-") + kTool));
  ingest(first, testing::unsigned_flow(kNow - 2'000, 1));
  ingest(first, testing::unsigned_flow(kNow - 1'500, 2, kOther));
  ingest(first, launch_items(kNow - 1'000));
  now += 1'000;
  // One finding for each unsigned program. Trusting kTool's behaviour below takes its finding
  // away, which leaves one finding and a suppressed count of 1.
  ASSERT_EQ(snapshot(first).response.findings_size(), 2);
  ASSERT_EQ(block(first, kOther, true, "APP-SIGN-001"), "");
  ASSERT_EQ(trust(first, "APP-SIGN-001", kTool, "unsigned", true), "");
  ASSERT_EQ(rule(first, "NET-PORT-001", true, pb::SEVERITY_CRITICAL, true), "");
  // Taken after the block, the trust and the rule change, so the comparison covers the decisions
  // as well as the recorded data.
  const pb::SnapshotResponse before = snapshot(first).response;
  ASSERT_EQ(before.flows_size(), 2);
  ASSERT_EQ(before.findings_size(), 1);
  ASSERT_EQ(before.file_flow_correlations_size(), 1);
  ASSERT_EQ(before.trusted_behaviors(0).suppressed_findings(), 1u);
  ASSERT_TRUE(before.effective_capabilities().launch_item_inventory());
  destroy(first);

  // The clock moves on a minute between the handles, so a kept field that took its value from the
  // time of the restart would show up as a difference.
  now += 60'000;
  CoreHandle second = create();
  const pb::SnapshotResponse after = snapshot(second).response;
  // Comparing the serialized bytes also covers the order of the lists, which a field-by-field
  // check could miss.
  EXPECT_EQ(kept_parts(after).SerializeAsString(), kept_parts(before).SerializeAsString());
  // Spelled out, for a readable failure.
  ASSERT_EQ(after.flows_size(), 2);
  // Flow 2 was seen at kNow - 1500 and flow 1 at kNow - 2000, so the newer one is listed first.
  EXPECT_EQ(after.flows(0).id(), uuid_text(2));
  ASSERT_EQ(after.findings_size(), 1);
  EXPECT_EQ(after.findings(0).trust_subject().executable_path(), kOther);
  ASSERT_EQ(after.blocked_programs_size(), 1);
  EXPECT_EQ(after.blocked_programs(0).executable_path(), kOther);
  ASSERT_EQ(after.trusted_behaviors_size(), 1);
  // Snapshots take this count from the in-memory suppression counts, so a new engine shows 1 again
  // only once its findings pass has met and suppressed kTool's finding.
  EXPECT_EQ(after.trusted_behaviors(0).suppressed_findings(), 1u);
  EXPECT_EQ(after.rules(2).severity_override(), pb::SEVERITY_CRITICAL);
  EXPECT_TRUE(after.effective_capabilities().launch_item_inventory());
  EXPECT_TRUE(after.effective_capabilities().file_events());
  // kept_parts removes the storage figures from the comparison, so the flow count is checked on
  // its own.
  EXPECT_EQ(after.storage().flow_count(), 2u);
}

// With nothing to replay, the start still runs its findings pass, stamped with the current time,
// and leaves one host state row behind.
TEST_F(RestoreTest, EmptyDatabaseMakesTheEngineReady) {
  CoreHandle handle = create();
  EXPECT_TRUE(handle->state.bookkeeping.ready);
  EXPECT_EQ(handle->state.bookkeeping.last_findings_evaluation_unix_ms, kNow);
  EXPECT_TRUE(handle->state.detection->flows.empty());
  EXPECT_EQ(velk::testing::RawDb(path()).scalar("SELECT COUNT(*) FROM host_state"), "1");
}

// A decision record that cannot be decoded stops the start, unlike a damaged host state, which is
// replaced. Carrying on would drop the programs the user chose to block.
TEST_F(RestoreTest, DamagedDecisionRecordFailsTheStart) {
  CoreHandle handle = create();
  // Blocking a program first makes sure there is an enforcement row for the UPDATE below to
  // damage.
  ASSERT_EQ(block(handle, kTool, true), "");
  destroy(handle);
  // The text is valid JSON, but the list of programs is a number, so it is the decoding into a
  // record that has to fail.
  velk::testing::RawDb(path()).exec(
      "UPDATE enforcement_state SET record_json = '{\"blocked_programs\":7}'");
  char* error = nullptr;
  EXPECT_EQ(velk_core_create(path().c_str(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(std::string(error), ::testing::StartsWith("store.encoding: "));
  // The error text belongs to the caller and goes back through the library's own free function.
  velk_core_string_free(error);
}

TEST_F(RestoreTest, DamagedHostStateIsReplacedByAnEmptyOne) {
  CoreHandle handle = create();
  // Turns the launch item capability on before the damage, so finding it off after the restart
  // shows that the old state was not used.
  ingest(handle, launch_items(kNow - 1'000));
  destroy(handle);
  velk::testing::RawDb(path()).exec("UPDATE host_state SET record_json = 'not json'");

  handle = create();
  EXPECT_FALSE(handle->state.detection->capabilities.launch_item_inventory);
  EXPECT_EQ(handle->state.store->unreadable_records(), 1u);
  // Reads the row back from the database: the empty state must also have been written, or the next
  // start would meet the same damaged text.
  auto stored = core::HostState::from_json(
      velk::testing::RawDb(path()).scalar("SELECT record_json FROM host_state"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, core::HostState{});
}

// The engine side: engine_restore over a store filled directly, with small pages.
class RestorePagingTest : public ::testing::Test {
 protected:
  // Opens the store and builds the engine without restoring, so a test can fill the store first
  // and then call engine_restore itself.
  CoreState new_state() {
    auto store = store::SqliteStore::open(dir_.file("core.sqlite"));
    EXPECT_TRUE(store.ok()) << store.error().text();
    return engine_new(std::move(store).value(), kRetentionMs);
  }

  // The number n sets both the id and the last byte of the address, so different numbers give
  // distinct flows. last_seen decides the order and whether the flow falls in the window.
  static core::NetworkFlow flow(uint8_t n, int64_t last_seen) {
    core::NetworkFlow f;
    f.id = *parse_uuid(uuid_text(n));
    f.first_seen_unix_ms = last_seen - 10;
    f.last_seen_unix_ms = last_seen;
    f.destination.ip_address = IpAddress::v4(93, 184, 216, n);
    f.destination.port = 443;
    return f;
  }
  static core::FileActivityRecord activity(uint8_t n, int64_t at) {
    core::FileActivityRecord a;
    a.id = *parse_uuid(uuid_text(n));
    a.timestamp_unix_ms = at;
    a.process_instance_id = "p";
    a.path = "/f" + std::to_string(n);
    return a;
  }
  // Leaves an unclosed JSON array as the record text. The id and the other columns stay as they
  // were, so queries still select and order the row and it fails only when decoded.
  void damage(const std::string& table, uint8_t n) {
    velk::testing::RawDb(dir_.file("core.sqlite"))
        .exec("UPDATE " + table + " SET record_json = '[' WHERE id = '" + uuid_text(n) + "'");
  }

  velk::testing::TempDir dir_;
};

// With pages of 2, the first query yields no records but two unreadable rows, which together count
// as a full page. Reading goes on at offset 2 (flows 4, 3), then 4 (flows 2, 1), and ends with the
// empty query at 6. Counting decoded records alone would stop it after the first page.
TEST_F(RestorePagingTest, DamagedRowsStillAdvanceThePages) {
  CoreState state = new_state();
  // Six flows, newest first: 6, 5, 4, 3, 2, 1. The first page (6, 5) is wholly damaged.
  for (uint8_t n = 1; n <= 6; ++n)
    ASSERT_TRUE(state.store->upsert_flow(flow(n, kNow - 100 + n)).ok());
  damage("network_flows", 6);
  damage("network_flows", 5);
  // One flow outside the window is not read.
  ASSERT_TRUE(state.store->upsert_flow(flow(9, kNow - 2 * kDay)).ok());

  ASSERT_TRUE(engine_restore(state, kNow - kDay, 2).ok());
  EXPECT_EQ(state.detection->flows.size(), 4u);
  for (uint8_t n = 1; n <= 4; ++n)
    EXPECT_NE(state.detection->flows.find(*parse_uuid(uuid_text(n))), nullptr) << int{n};
  // Exactly 2 shows that neither damaged row was read and counted a second time by a later page.
  EXPECT_EQ(state.store->unreadable_records(), 2u);
  EXPECT_TRUE(state.bookkeeping.ready);
}

TEST_F(RestorePagingTest, PagesEndWithAShortOne) {
  struct Case {
    uint64_t page;
    size_t rows;
    // The number of calls to read_page expected, including the last one that comes back short or
    // empty.
    size_t queries;
  };
  // A full last page needs one more, empty, query; a page size of 0 reads one row at a time.
  const Case cases[] = {{2, 4, 3}, {3, 4, 2}, {10, 0, 1}, {0, 2, 3}, {kAll, 3, 1}};
  // For example, page 2 with 4 rows reads 2, 2 and 0 rows, so 3 queries; page 3 reads 3 and 1, so
  // 2; page 0 counts as 1 and reads 1, 1 and 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << c.page << ", rows " << c.rows);
    // A new directory for each case, so rows of an earlier case do not add to the count.
    velk::testing::TempDir dir;
    auto store = store::SqliteStore::open(dir.file("core.sqlite"));
    ASSERT_TRUE(store.ok());
    for (size_t n = 0; n < c.rows; ++n) {
      ASSERT_TRUE(
          store->upsert_flow(flow(static_cast<uint8_t>(n + 1), kNow - static_cast<int64_t>(n)))
              .ok());
    }
    size_t queries = 0;
    std::vector<int64_t> limits;
    std::vector<core::NetworkFlow> seen;
    // Called directly rather than through engine_restore, so the lambda can count the queries and
    // record the limits passed to the store.
    Status read = restore_pages<core::NetworkFlow>(
        *store, kNow - kDay, c.page,
        [&](int64_t since, int64_t limit, int64_t offset) {
          ++queries;
          limits.push_back(limit);
          return store->recent_flows_page(since, limit, offset);
        },
        [&](core::NetworkFlow&& f) { seen.push_back(std::move(f)); });
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(seen.size(), c.rows);
    // The page size is unsigned and the store's limit signed. A very large size cast as it stands
    // would turn negative, which SQLite reads as no limit.
    EXPECT_GT(limits.front(), 0) << "the page size reaches the store as a positive limit";
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GE(seen[i - 1].last_seen_unix_ms, seen[i].last_seen_unix_ms)
          << "newest first, no row twice";
    }
  }
}

// Newest first, the two activities at kNow - 20 are the second and third rows, so pages of 2 split
// them. The replay must turn the order round across pages and still put 1 before 2, although 2 was
// stored first.
TEST_F(RestorePagingTest, FileActivitiesAreReplayedOldestFirstTiesByStoredOrder) {
  CoreState state = new_state();
  ASSERT_TRUE(state.store->upsert_file_activity(activity(3, kNow - 10)).ok());
  ASSERT_TRUE(state.store->upsert_file_activity(activity(2, kNow - 20)).ok());
  ASSERT_TRUE(state.store->upsert_file_activity(activity(1, kNow - 20)).ok());
  ASSERT_TRUE(state.store->upsert_file_activity(activity(4, kNow - 30)).ok());

  ASSERT_TRUE(engine_restore(state, kNow - kDay, 2).ok());
  std::vector<std::string> order;
  for (const core::FileActivityRecord& a : state.detection->correlator.records())
    order.push_back(format_uuid(a.id));
  EXPECT_THAT(order, ElementsAre(uuid_text(4), uuid_text(1), uuid_text(2), uuid_text(3)));
  // No flow is stored here, so the capability comes from the replayed file activities alone.
  EXPECT_TRUE(state.detection->capabilities.file_events);
}

// Each flow brings a capability the other lacks, so both being on shows that they are combined and
// not taken from the last flow read.
TEST_F(RestorePagingTest, CapabilitiesAreMergedButLocationIsNotRestored) {
  CoreState state = new_state();
  core::NetworkFlow a = flow(1, kNow - 10);
  a.capabilities.inbound_flows = true;
  core::NetworkFlow b = flow(2, kNow - 20);
  b.capabilities.process_events = true;
  // Written by something other than this engine, with location data.
  b.destination.country_code = "DE";
  b.destination.autonomous_system_number = 3320;
  b.capabilities.destination_enrichment = true;
  ASSERT_TRUE(state.store->upsert_flow(a).ok());
  ASSERT_TRUE(state.store->upsert_flow(b).ok());

  ASSERT_TRUE(engine_restore(state, kNow - kDay, 10).ok());
  EXPECT_TRUE(state.detection->capabilities.inbound_flows);
  EXPECT_TRUE(state.detection->capabilities.process_events);
  // No file activity was stored and neither flow claims the capability, so it stays off.
  EXPECT_FALSE(state.detection->capabilities.file_events);
  EXPECT_FALSE(state.detection->capabilities.destination_enrichment);
  const core::NetworkFlow* restored = state.detection->flows.find(b.id);
  ASSERT_NE(restored, nullptr);
  EXPECT_FALSE(restored->destination.country_code.has_value());
  EXPECT_FALSE(restored->destination.autonomous_system_number.has_value());
  // The flag is cleared on the flow itself as well as in the engine's combined set, in step with
  // the removed location fields.
  EXPECT_FALSE(restored->capabilities.destination_enrichment);
}

TEST_F(RestorePagingTest, RestoredIdentitiesFillTheCache) {
  CoreState state = new_state();
  core::NetworkFlow f = flow(1, kNow - 10);
  // The application is optional, so an empty identity is put in place before its fields are set.
  f.application = core::ApplicationIdentity{};
  f.application->stable_id = "bundle:com.example.mail";
  f.application->display_name = "Mail";
  ASSERT_TRUE(state.store->upsert_flow(f).ok());
  // The flow went straight into the store, so the restore is what makes its identity known to this
  // engine.
  ASSERT_TRUE(engine_restore(state, kNow - kDay, 10).ok());

  // A later sighting without a name gets the remembered one.
  core::ApplicationIdentity unnamed;
  // The stable id is the one thing this identity shares with the restored flow, so the name can
  // only be found through it.
  unnamed.stable_id = "bundle:com.example.mail";
  EXPECT_EQ(risk::app_registry_resolve(state.detection->identities, unnamed).display_name, "Mail");
}

}  // namespace
}  // namespace velk::api
