// The snapshot through velk_core_snapshot_protobuf, decoded with the generated types: what an
// empty database shows, the order and limits of the stored lists, the destination context,
// the rule statuses, diagnostics and storage figures.

#include "core/api/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/api/decision_state.h"
#include "core/api/detection_state.h"
#include "core/api/handle.h"
#include "core/api/test_core_calls.h"
#include "core/base/ip_address.h"
#include "core/risk/flow_table.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"
#include "core/store/test_records.h"

namespace velk::api {
namespace {

using testing::CoreCallsTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

wire::Bytes as_bytes(const MallocBytes& block) {
  return wire::Bytes(block.data(), block.data() + block.size());
}
using testing::kAll;
using testing::kDay;
using testing::kNow;
using testing::kTool;
using testing::uuid_text;
namespace pb = ::velk::v1;

class SnapshotTest : public CoreCallsTest {
 protected:
  // The tool's file read (file activity 90) and four flows of the tool (ids 1 to 4, newest
  // last), which the read correlates with.
  void ingest_tool_read_and_flows(CoreHandle handle) {
    ingest(handle, testing::file_read(kNow - 3'000, 90, std::string("instance-") + kTool));
    for (uint8_t i = 1; i <= 4; ++i) {
      ingest(handle, testing::unsigned_flow(kNow - 2'000 + i * 100, i, kTool,
                                            "93.184.216." + std::to_string(i)));
    }
  }
};

std::vector<std::string> flow_ids(const pb::SnapshotResponse& r) {
  std::vector<std::string> ids;
  for (const pb::NetworkFlow& f : r.flows()) ids.push_back(f.id());
  return ids;
}

std::vector<std::string> activity_ids(const pb::SnapshotResponse& r) {
  std::vector<std::string> ids;
  for (const pb::FileActivityRecord& a : r.file_activities()) ids.push_back(a.id());
  return ids;
}

TEST_F(SnapshotTest, EmptyDatabaseShowsRuleStatusesAndTheAlwaysPresentParts) {
  CoreHandle handle = create();
  const testing::Snapshot s = snapshot(handle);
  const pb::SnapshotResponse& r = s.response;

  // Exactly what libprotobuf would write for the same values: no default of an implicit
  // field (monitoring_paused false, zero counters) is written.
  EXPECT_EQ(r.SerializeAsString(), s.bytes);

  EXPECT_TRUE(r.flows().empty());
  EXPECT_TRUE(r.findings().empty());
  EXPECT_TRUE(r.file_activities().empty());
  EXPECT_TRUE(r.file_flow_correlations().empty());
  EXPECT_TRUE(r.recent_network_observations().empty());
  EXPECT_TRUE(r.blocked_programs().empty());
  EXPECT_TRUE(r.trusted_behaviors().empty());
  EXPECT_FALSE(r.monitoring_paused());
  EXPECT_FALSE(r.has_collector_health());
  EXPECT_FALSE(r.has_collection_status());

  ASSERT_TRUE(r.has_effective_capabilities());
  EXPECT_EQ(r.effective_capabilities().ByteSizeLong(), 0u) << "no capability before any data";

  ASSERT_TRUE(r.has_ingest_diagnostics());
  EXPECT_EQ(r.ingest_diagnostics().rejected_observations(), 0u);
  EXPECT_FALSE(r.ingest_diagnostics().has_last_rejected_unix_ms());
  EXPECT_TRUE(r.ingest_diagnostics().rejections().empty());

  ASSERT_TRUE(r.has_storage());
  const pb::StorageStatus& storage = r.storage();
  EXPECT_GT(storage.database_bytes(), 0u) << "the schema's pages";
  EXPECT_EQ(storage.flow_count(), 0u);
  EXPECT_EQ(storage.finding_count(), 0u);
  EXPECT_EQ(storage.max_flows(), 250'000u);
  EXPECT_EQ(storage.max_file_activities(), 250'000u);
  EXPECT_EQ(storage.retention_ms(), kDay);
  EXPECT_FALSE(storage.has_oldest_flow_unix_ms());
  EXPECT_FALSE(storage.has_last_eviction_unix_ms());

  ASSERT_EQ(r.rules_size(), 26);
  EXPECT_EQ(r.rules(0).rule_id(), "APP-SIGN-001");
  EXPECT_EQ(r.rules(9).rule_id(), "FILE-NET-001");
  EXPECT_EQ(r.rules(10).rule_id(), "PERSIST-LAUNCHD-001");
  for (const pb::RuleStatus& rule : r.rules()) {
    SCOPED_TRACE(rule.rule_id());
    EXPECT_FALSE(rule.has_severity_override());
    EXPECT_FALSE(rule.auto_block());
  }
  // Without any collector data the rules that need capabilities are skipped, and name what
  // they miss as the capability field names, in the order the rule needs them.
  EXPECT_EQ(r.rules(9).state(), pb::RULE_STATE_SKIPPED);
  EXPECT_THAT(r.rules(9).missing_capabilities(),
              ElementsAre("file_events", "application_attribution", "exact_byte_counters"));
}

TEST_F(SnapshotTest, StoredListsAreNewestFirstWithinTheirLimits) {
  CoreHandle handle = create();
  for (uint8_t i = 1; i <= 4; ++i) {
    ingest(handle, testing::unsigned_flow(kNow - 10'000 + i * 1'000, i, kTool,
                                          "93.184.216." + std::to_string(i)));
  }
  for (uint8_t i = 1; i <= 12; ++i)
    ingest(handle, testing::file_read(kNow - 60'000 + i * 100, 100 + i, "other"));
  // Past the findings interval, so the snapshot settles the pass the ingests left owed.
  now += 1'000;

  const pb::SnapshotResponse all = snapshot(handle, kNow - kDay, kAll, kAll).response;
  EXPECT_THAT(flow_ids(all), ElementsAre(uuid_text(4), uuid_text(3), uuid_text(2), uuid_text(1)));
  ASSERT_EQ(all.file_activities_size(), 12);
  EXPECT_EQ(all.file_activities(0).id(), uuid_text(112));
  EXPECT_EQ(all.findings_size(), 1);
  EXPECT_EQ(all.storage().flow_count(), 4u);
  EXPECT_EQ(all.storage().file_activity_count(), 12u);
  EXPECT_EQ(all.storage().finding_count(), 1u);
  EXPECT_EQ(all.storage().oldest_flow_unix_ms(), kNow - 9'000);

  // The flow limit bounds flows and file activities each on its own: the newest of each.
  const pb::SnapshotResponse limited = snapshot(handle, kNow - kDay, 2, kAll).response;
  EXPECT_THAT(flow_ids(limited), ElementsAre(uuid_text(4), uuid_text(3)));
  EXPECT_THAT(activity_ids(limited), ElementsAre(uuid_text(112), uuid_text(111)));

  // Zero flows still leaves the findings; zero findings leaves the flows.
  const pb::SnapshotResponse no_flows = snapshot(handle, kNow - kDay, 0, kAll).response;
  EXPECT_TRUE(no_flows.flows().empty());
  EXPECT_TRUE(no_flows.file_activities().empty());
  EXPECT_EQ(no_flows.findings_size(), 1);
  const pb::SnapshotResponse no_findings = snapshot(handle, kNow - kDay, kAll, 0).response;
  EXPECT_TRUE(no_findings.findings().empty());
  EXPECT_EQ(no_findings.flows_size(), 4);

  // A later start leaves the older rows out; past every row, only the engine's parts remain.
  EXPECT_THAT(flow_ids(snapshot(handle, kNow - 7'000, kAll, kAll).response),
              ElementsAre(uuid_text(4), uuid_text(3)));
  const pb::SnapshotResponse later = snapshot(handle, kNow + 1, kAll, kAll).response;
  EXPECT_TRUE(later.flows().empty());
  EXPECT_TRUE(later.file_activities().empty());
  EXPECT_TRUE(later.findings().empty());
  EXPECT_EQ(later.rules_size(), 26);
  EXPECT_TRUE(later.has_ingest_diagnostics());
}

TEST_F(SnapshotTest, FindingsAndCorrelationsAreConvertedFromTheStore) {
  CoreHandle handle = create();
  // The tool reads a file, then opens a connection: a correlation of the flow and the read.
  ingest(handle, testing::file_read(kNow - 2'000, 90, std::string("instance-") + kTool));
  ingest(handle, testing::unsigned_flow(kNow - 1'000, 1));
  now += 1'000;
  const pb::SnapshotResponse r = snapshot(handle).response;

  ASSERT_EQ(r.findings_size(), 1);
  const pb::SecurityFinding& finding = r.findings(0);
  EXPECT_EQ(finding.rule_id(), "APP-SIGN-001");
  EXPECT_EQ(finding.severity(), pb::SEVERITY_HIGH);
  EXPECT_THAT(finding.related_flow_ids(), ElementsAre(uuid_text(1)));
  EXPECT_EQ(finding.related_flow_count(), 1u);
  EXPECT_EQ(finding.blockable_executable_path(), kTool);
  EXPECT_EQ(finding.trust_subject().executable_path(), kTool);
  EXPECT_EQ(finding.trust_subject().signer(), "unsigned");

  ASSERT_EQ(r.file_flow_correlations_size(), 1);
  EXPECT_EQ(r.file_flow_correlations(0).flow_id(), uuid_text(1));
  EXPECT_THAT(r.file_flow_correlations(0).file_event_ids(), ElementsAre(uuid_text(90)));
  EXPECT_THAT(r.file_flow_correlations(0).file_event_kinds(),
              ElementsAre(pb::FILE_EVENT_KIND_OPENED_FOR_READ));

  // Capabilities merged from what the collectors declared.
  EXPECT_TRUE(r.effective_capabilities().file_events());
  EXPECT_TRUE(r.effective_capabilities().application_signature());
  EXPECT_FALSE(r.effective_capabilities().inbound_flows());
}

TEST_F(SnapshotTest, EveryFlowCarriesItsDestinationContext) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow - 3'000, 1, kTool, "127.0.0.1", 9999));
  pb::ObservationEnvelope inbound = testing::unsigned_flow(kNow - 2'000, 2, kTool, "8.8.8.8", 443);
  inbound.mutable_network()->set_direction(pb::FLOW_DIRECTION_INBOUND);
  ingest(handle, inbound);
  ingest(handle, testing::unsigned_flow(kNow - 1'000, 3, kTool, "8.8.8.8", 443));
  const pb::SnapshotResponse r = snapshot(handle).response;
  ASSERT_EQ(r.flows_size(), 3);

  const pb::DestinationContext& https = r.flows(0).destination_context();
  EXPECT_EQ(https.address_scope(), pb::ADDRESS_SCOPE_PUBLIC);
  EXPECT_EQ(https.address_block_key(), "global_unicast");
  EXPECT_FALSE(https.has_address_block());
  EXPECT_EQ(https.address_source(), "iana.ipv4_special_registry");
  EXPECT_EQ(https.port_role(), pb::PORT_ROLE_REMOTE_SERVICE);
  EXPECT_EQ(https.service_key(), "https");
  EXPECT_EQ(https.service_confidence(), pb::EXPLANATION_CONFIDENCE_MEDIUM);
  EXPECT_EQ(https.service_source(), "iana.service_names_port_numbers");
  EXPECT_THAT(https.caveat_keys(),
              ElementsAre("port.convention_not_protocol", "address.holder_not_operator"));

  const pb::DestinationContext& client = r.flows(1).destination_context();
  EXPECT_EQ(client.port_role(), pb::PORT_ROLE_REMOTE_CLIENT);
  EXPECT_FALSE(client.has_service_key());

  const pb::DestinationContext& loopback = r.flows(2).destination_context();
  EXPECT_EQ(loopback.address_scope(), pb::ADDRESS_SCOPE_LOOPBACK);
  EXPECT_EQ(loopback.address_block(), "127.0.0.0/8");
  EXPECT_FALSE(loopback.has_service_key());
  EXPECT_EQ(loopback.service_confidence(), pb::EXPLANATION_CONFIDENCE_UNSPECIFIED);
  EXPECT_EQ(loopback.service_source(), "");
}

TEST_F(SnapshotTest, PausedMonitoringStillShowsStoredData) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow - 1'000, 1));
  ASSERT_TRUE(velk_core_set_paused(handle, true, nullptr));
  const pb::SnapshotResponse r = snapshot(handle).response;
  EXPECT_TRUE(r.monitoring_paused());
  EXPECT_EQ(r.flows_size(), 1);
}

TEST_F(SnapshotTest, UndecodableStoredFlowIsMissingAndAlreadyCounted) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow - 2'000, 1));
  ingest(handle, testing::unsigned_flow(kNow - 1'000, 2));
  velk::testing::RawDb(path()).exec("UPDATE network_flows SET record_json = '{' WHERE id = '" +
                                    uuid_text(2) + "'");

  const pb::SnapshotResponse r = snapshot(handle).response;
  EXPECT_THAT(flow_ids(r), ElementsAre(uuid_text(1)));
  EXPECT_EQ(r.ingest_diagnostics().unreadable_stored_records(), 1u);
  // The row is still stored; only its record is unreadable.
  EXPECT_EQ(r.storage().flow_count(), 2u);
}

// One damaged row must not lock the user out of the rest: a flow, file-activity, correlation
// or finding row whose value is not text, or not UTF-8, is skipped and counted when the store
// is opened and restored, and the handle works as before.
TEST_F(SnapshotTest, AStoreWithDamagedRowsOpensAndCountsThem) {
  {
    CoreHandle handle = create();
    ingest(handle, testing::file_read(kNow - 3'000, 1, std::string("instance-") + kTool));
    ingest(handle, testing::file_read(kNow - 2'900, 2, std::string("instance-") + kTool));
    ingest(handle, testing::unsigned_flow(kNow - 2'000, 1));
    ingest(handle, testing::unsigned_flow(kNow - 1'000, 2));
    now += 1'000;  // past the findings interval, so the snapshot settles the owed pass
    const pb::SnapshotResponse before = snapshot(handle).response;
    ASSERT_EQ(before.flows_size(), 2);
    ASSERT_EQ(before.file_activities_size(), 2);
    ASSERT_GE(before.findings_size(), 1);
    ASSERT_GE(before.file_flow_correlations_size(), 1);
    destroy(handle);
  }
  {
    velk::testing::RawDb db(path());
    db.exec("UPDATE network_flows SET record_json = x'7b7d' WHERE id = '" + uuid_text(2) + "'");
    db.exec("UPDATE file_activities SET record_json = CAST(x'7bff7d' AS TEXT) WHERE id = '" +
            uuid_text(2) + "'");
    db.exec("UPDATE file_flow_correlations SET record_json = x'00'");
    db.exec("UPDATE security_findings SET record_json = CAST(x'7b22e2' AS TEXT)");
  }
  CoreHandle handle = create();
  ASSERT_NE(handle, nullptr);
  const testing::Snapshot taken = snapshot(handle);
  ASSERT_TRUE(taken.ok) << taken.error;
  const pb::SnapshotResponse& r = taken.response;
  EXPECT_THAT(flow_ids(r), ElementsAre(uuid_text(1)));
  EXPECT_THAT(activity_ids(r), ElementsAre(uuid_text(1)));
  // The restored flow and file activity still raise their finding, whose pass rewrote the
  // damaged finding and correlation rows.
  EXPECT_GE(r.findings_size(), 1);
  // Restore skipped the damaged flow and file activity once each; the snapshot's own reads
  // skipped the file activity again (the flow list comes from the flows restore could read).
  EXPECT_EQ(r.ingest_diagnostics().unreadable_stored_records(), 3u);
  // The damaged rows are still stored; only their records are unreadable.
  EXPECT_EQ(r.storage().flow_count(), 2u);
  EXPECT_EQ(r.storage().file_activity_count(), 2u);
  ingest(handle, testing::unsigned_flow(now - 500, 3));
  EXPECT_THAT(flow_ids(snapshot(handle).response), ElementsAre(uuid_text(3), uuid_text(1)));
}

TEST_F(SnapshotTest, DiagnosticsReportRejectionsByCode) {
  CoreHandle handle = create();
  now = kNow - 5;
  EXPECT_EQ(velk_core_ingest_protobuf(handle, nullptr, 0, nullptr), 0);
  now = kNow;
  const uint8_t junk[] = {0xff};
  EXPECT_EQ(velk_core_ingest_protobuf(handle, junk, 1, nullptr), 0);
  EXPECT_EQ(velk_core_ingest_protobuf(handle, nullptr, 0, nullptr), 0);

  const pb::IngestDiagnostics d = snapshot(handle).response.ingest_diagnostics();
  EXPECT_EQ(d.rejected_observations(), 3u);
  EXPECT_EQ(d.last_rejected_unix_ms(), kNow);
  ASSERT_EQ(d.rejections_size(), 2);
  EXPECT_EQ(d.rejections(0).code(), "ffi.empty_input");
  EXPECT_EQ(d.rejections(0).count(), 2u);
  EXPECT_EQ(d.rejections(1).code(), "schema.decode_failed");
  EXPECT_EQ(d.rejections(1).count(), 1u);
}

TEST_F(SnapshotTest, EngineFiguresAndApprovalsThatHidNothing) {
  CoreHandle handle = create();
  CoreState& state = handle->state;
  state.bookkeeping.evicted_flows = 3;
  state.bookkeeping.evicted_file_activities = 4;
  state.bookkeeping.last_eviction_unix_ms = kNow - 7;
  state.decisions->trust.behaviors.push_back(
      {"APP-SIGN-001", {"/opt/quiet", "unsigned"}, kNow - 9});

  const testing::Snapshot s = snapshot(handle);
  const pb::StorageStatus& storage = s.response.storage();
  EXPECT_EQ(storage.evicted_flows(), 3u);
  EXPECT_EQ(storage.evicted_file_activities(), 4u);
  EXPECT_EQ(storage.last_eviction_unix_ms(), kNow - 7);
  ASSERT_EQ(s.response.trusted_behaviors_size(), 1);
  EXPECT_EQ(s.response.trusted_behaviors(0).suppressed_findings(), 0u);
  EXPECT_EQ(s.response.trusted_behaviors(0).trusted_at_unix_ms(), kNow - 9);
  // A zero count is not written, like every other default.
  EXPECT_EQ(s.response.SerializeAsString(), s.bytes);
}

TEST_F(SnapshotTest, FlushesAnOwedFindingsPassBeforeReading) {
  CoreHandle handle = create();
  ingest(handle, testing::unsigned_flow(kNow - 1'000, 1));
  // Within the findings interval of the first pass: the second program's finding is owed.
  ingest(handle, testing::unsigned_flow(kNow - 900, 2, "/opt/other/tool"));
  EXPECT_TRUE(handle->state.bookkeeping.findings_pending);

  now = kNow + 1'000;
  const pb::SnapshotResponse r = snapshot(handle).response;
  EXPECT_FALSE(handle->state.bookkeeping.findings_pending);
  EXPECT_EQ(r.findings_size(), 2);
  EXPECT_EQ(handle->state.bookkeeping.now_unix_ms, kNow + 1'000);
}

// The one pass against a fresh conversion: the same bytes, and twice the fresh read's count
// of skipped rows (each read counts its own).
void expect_one_pass_as_fresh(CoreState& state, const char* step, int64_t since,
                              uint64_t flow_limit, uint64_t finding_limit) {
  SCOPED_TRACE(step);
  const uint64_t unreadable_before = state.store->unreadable_records();
  auto fresh = engine_snapshot(state, since, flow_limit, finding_limit);
  ASSERT_TRUE(fresh.ok());
  const uint64_t skipped_fresh = state.store->unreadable_records() - unreadable_before;
  // The fresh snapshot reported the count after its own reads; the one pass reports it
  // after its reads too, which is the fresh count plus what the one pass skipped.
  fresh->ingest_diagnostics.unreadable_stored_records += skipped_fresh;
  const wire::Bytes expected = encode_snapshot(std::move(fresh).value());
  auto encoded = engine_snapshot_encoded(state, since, flow_limit, finding_limit);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(state.store->unreadable_records() - unreadable_before, 2 * skipped_fresh);
  EXPECT_EQ(as_bytes(*encoded), expected);
  pb::SnapshotResponse parsed;
  ASSERT_TRUE(parsed.ParseFromArray(encoded->data(), static_cast<int>(encoded->size())));
  EXPECT_EQ(parsed.SerializeAsString(),
            std::string(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
}

// The boundary encodes the snapshot in one pass and keeps each stored row's encoded message
// for the next snapshot. Whatever the cache holds, the bytes must be those of the snapshot
// record converted and encoded anew, and the rows skipped and counted the same: on the first
// snapshot, on a repeated one, after a stored text changed under the same row (here: another
// row's valid record), after a row was damaged, and with limits that cut the lists.
TEST_F(SnapshotTest, EncodedInOnePassWithCachedRowsAsAFreshConversion) {
  CoreHandle handle = create();
  ingest_tool_read_and_flows(handle);
  for (uint8_t i = 1; i <= 3; ++i) {
    ingest(handle, testing::file_read(kNow - 1'000 + i * 10, 100 + i, "other"));
  }
  now += 1'000;
  ASSERT_TRUE(snapshot(handle).ok);  // settles the owed findings pass
  CoreState& state = handle->state;

  // Both forms read the store, so each counts what it skipped; compare the bytes of the one
  // pass with the fresh conversion taken just before it, and the count both left.
  auto expect_same = [&](const char* step, int64_t since, uint64_t flow_limit,
                         uint64_t finding_limit) {
    expect_one_pass_as_fresh(state, step, since, flow_limit, finding_limit);
  };

  expect_same("first", kNow - kDay, kAll, kAll);
  expect_same("repeated", kNow - kDay, kAll, kAll);
  expect_same("limited", kNow - kDay, 2, 1);
  expect_same("after the limited one", kNow - kDay, kAll, kAll);

  velk::testing::RawDb db(path());
  db.exec(
      "UPDATE network_flows SET record_json = (SELECT record_json FROM network_flows WHERE id = '" +
      uuid_text(1) + "') WHERE id = '" + uuid_text(3) + "'");
  expect_same("a row's text replaced by another valid record", kNow - kDay, kAll, kAll);
  {
    const pb::SnapshotResponse r = snapshot(handle).response;
    EXPECT_THAT(flow_ids(r), ElementsAre(uuid_text(4), uuid_text(1), uuid_text(2), uuid_text(1)))
        << "the stored text is shown, not what the cache held for the row";
  }

  db.exec("UPDATE network_flows SET record_json = '{' WHERE id = '" + uuid_text(4) + "'");
  db.exec("UPDATE file_activities SET record_json = x'00' WHERE id = '" + uuid_text(102) + "'");
  expect_same("damaged rows after they were cached", kNow - kDay, kAll, kAll);
  {
    const uint64_t before = state.store->unreadable_records();
    const pb::SnapshotResponse r = snapshot(handle).response;
    EXPECT_THAT(flow_ids(r), ElementsAre(uuid_text(1), uuid_text(2), uuid_text(1)));
    EXPECT_THAT(activity_ids(r), ElementsAre(uuid_text(103), uuid_text(101), uuid_text(90)));
    EXPECT_EQ(r.ingest_diagnostics().unreadable_stored_records(), before + 2);
  }
}

// Start-up keeps the encoded rows of the screens' window (from the rows the restore decodes,
// and by reading the correlations and findings), so the first snapshot encodes nothing anew.
// What it hands out is still exactly the stored rows: a row changed after start-up is read
// from its new text, and the skipped rows are counted as without the head start.
TEST_F(SnapshotTest, StartUpPreparesTheFirstSnapshotFromTheStoredRows) {
  {
    CoreHandle handle = create();
    ingest_tool_read_and_flows(handle);
    ingest(handle, testing::file_read(kNow - 1'000, 101, "other"));
    now += 1'000;
    const pb::SnapshotResponse r = snapshot(handle).response;
    ASSERT_EQ(r.flows_size(), 4);
    ASSERT_EQ(r.file_activities_size(), 2);
    ASSERT_GE(r.file_flow_correlations_size(), 1);
    ASSERT_GE(r.findings_size(), 1);
    destroy(handle);
  }
  {
    CoreHandle handle = create();
    store::SqliteStore& store = *handle->state.store;
    EXPECT_EQ(store.flow_cache().size(), 4u);
    EXPECT_EQ(store.file_activity_cache().size(), 2u);
    EXPECT_GE(store.correlation_cache().size(), 1u);
    EXPECT_GE(store.finding_cache().size(), 1u);
    expect_one_pass_as_fresh(handle->state, "first after start-up", now - kDay, kAll, kAll);
    destroy(handle);
  }
  CoreHandle handle = create();
  ASSERT_EQ(handle->state.store->flow_cache().size(), 4u);
  velk::testing::RawDb db(path());
  db.exec("UPDATE network_flows SET record_json = '{' WHERE id = '" + uuid_text(4) + "'");
  db.exec(
      "UPDATE network_flows SET record_json = (SELECT record_json FROM network_flows WHERE id = '" +
      uuid_text(1) + "') WHERE id = '" + uuid_text(3) + "'");
  const uint64_t before = handle->state.store->unreadable_records();
  const pb::SnapshotResponse r = snapshot(handle).response;
  EXPECT_THAT(flow_ids(r), ElementsAre(uuid_text(1), uuid_text(2), uuid_text(1)));
  EXPECT_EQ(r.ingest_diagnostics().unreadable_stored_records(), before + 1);
}

// With many rows and damaged ones among them, the one pass gives the fresh conversion's bytes
// in the lists' order and counts each damaged row once, whether every row is encoded anew
// (first), none is (repeated) or some are (after a few texts changed).
TEST_F(SnapshotTest, ManyRowsWithDamagedOnesKeepTheirOrderAndCounts) {
  CoreHandle handle = create();
  constexpr int kRows = 200;
  for (int i = 1; i <= kRows; ++i) {
    const auto n = static_cast<uint8_t>(i);
    ingest(handle, testing::unsigned_flow(kNow - 5'000 + i * 10, n, kTool,
                                          "198.51.100." + std::to_string(i)));
    ingest(handle,
           testing::file_read(kNow - 5'000 + i * 10 + 1, n, "instance-" + std::to_string(i)));
  }
  velk::testing::RawDb db(path());
  for (int i : {7, 77, 150}) {
    db.exec("UPDATE network_flows SET record_json = '{' WHERE id = '" +
            uuid_text(static_cast<uint8_t>(i)) + "'");
  }
  for (int i : {9, 99}) {
    db.exec("UPDATE file_activities SET record_json = '[]' WHERE id = '" +
            uuid_text(static_cast<uint8_t>(i)) + "'");
  }
  CoreState& state = handle->state;
  auto expect_same = [&](const char* step, uint64_t expected_skipped) {
    SCOPED_TRACE(step);
    const uint64_t unreadable_before = state.store->unreadable_records();
    auto fresh = engine_snapshot(state, kNow - kDay, kAll, kAll);
    ASSERT_TRUE(fresh.ok());
    ASSERT_EQ(fresh->flows.size() + fresh->file_activities.size(), 2u * kRows - expected_skipped);
    const uint64_t skipped_fresh = state.store->unreadable_records() - unreadable_before;
    EXPECT_EQ(skipped_fresh, expected_skipped);
    fresh->ingest_diagnostics.unreadable_stored_records += skipped_fresh;
    const wire::Bytes expected = encode_snapshot(std::move(fresh).value());
    auto encoded = engine_snapshot_encoded(state, kNow - kDay, kAll, kAll);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(state.store->unreadable_records() - unreadable_before, 2 * skipped_fresh);
    EXPECT_EQ(as_bytes(*encoded), expected);
  };
  expect_same("first", 5);
  expect_same("repeated", 5);
  for (int i : {3, 120}) {
    db.exec(
        "UPDATE network_flows SET record_json = (SELECT record_json FROM network_flows WHERE id = "
        "'" +
        uuid_text(1) + "') WHERE id = '" + uuid_text(static_cast<uint8_t>(i)) + "'");
  }
  db.exec("UPDATE file_activities SET record_json = 'x' WHERE id = '" + uuid_text(10) + "'");
  expect_same("after a few texts changed", 6);
}

// A flow id of the test's own beyond the 256 of uuid_text.
std::string many_id_text(uint32_t n) {
  Uuid id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[12] = 0x01;  // apart from every uuid_text id
  id.bytes[13] = static_cast<uint8_t>(n >> 16);
  id.bytes[14] = static_cast<uint8_t>(n >> 8);
  id.bytes[15] = static_cast<uint8_t>(n);
  return format_uuid(id);
}

// A report of flow `id` at `wall_time` of the given kind (its opening or its end).
pb::ObservationEnvelope flow_event(int64_t wall_time, const std::string& id,
                                   pb::FlowEventKind kind) {
  pb::ObservationEnvelope e = testing::unsigned_flow(wall_time, 1, kTool, "198.51.100.7");
  e.mutable_network()->set_flow_id(id);
  e.mutable_network()->set_event_kind(kind);
  return e;
}

// Open and ended flows share the list, newest last sighting first: the open ones take at most
// half of it while ended ones are left to fill the rest, and the ended ones what is left. The
// limit and the start time bound both together, and both forms of the snapshot agree.
TEST_F(SnapshotTest, OpenAndEndedFlowsShareTheListNewestFirst) {
  CoreHandle handle = create();
  for (uint8_t i = 1; i <= 6; ++i) {
    const int64_t t = kNow - 10'000 + i * 1'000;
    ingest(handle, flow_event(t, uuid_text(i), pb::FLOW_EVENT_KIND_OPENED));
    if (i != 2 && i != 5) {
      ingest(handle, flow_event(t + 10, uuid_text(i), pb::FLOW_EVENT_KIND_CLOSED));
    }
  }
  // A failed flow has ended too.
  ingest(handle, flow_event(kNow - 500, uuid_text(7), pb::FLOW_EVENT_KIND_FAILED));
  now += 1'000;

  const struct {
    const char* name;
    int64_t since;
    uint64_t limit;
    std::vector<std::string> ids;
  } cases[] = {
      {"all",
       kNow - kDay,
       kAll,
       {uuid_text(7), uuid_text(6), uuid_text(5), uuid_text(4), uuid_text(3), uuid_text(2),
        uuid_text(1)}},
      {"half the limit for the two open ones",
       kNow - kDay,
       4,
       {uuid_text(7), uuid_text(6), uuid_text(5), uuid_text(2)}},
      {"an odd limit: the open ones get the larger half",
       kNow - kDay,
       3,
       {uuid_text(7), uuid_text(5), uuid_text(2)}},
      {"a limit of one", kNow - kDay, 1, {uuid_text(5)}},
      {"no flows", kNow - kDay, 0, {}},
      {"a later start leaves older flows out",
       kNow - 7'500,
       kAll,
       {uuid_text(7), uuid_text(6), uuid_text(5), uuid_text(4), uuid_text(3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without findings: the flows findings name are listed first (the test below).
    const pb::SnapshotResponse r = snapshot(handle, c.since, c.limit, 0).response;
    EXPECT_THAT(flow_ids(r), ElementsAreArray(c.ids));
    expect_one_pass_as_fresh(handle->state, c.name, c.since, c.limit, 0);
  }

  // The list shows what is stored: a flow whose row is gone is passed over, uncounted.
  velk::testing::RawDb(path()).exec("DELETE FROM network_flows WHERE id = '" + uuid_text(5) + "'");
  const uint64_t unreadable = handle->state.store->unreadable_records();
  EXPECT_THAT(flow_ids(snapshot(handle, kNow - kDay, 4, 0).response),
              ElementsAre(uuid_text(7), uuid_text(6), uuid_text(2)));
  EXPECT_EQ(handle->state.store->unreadable_records(), unreadable);
}

// A connection held open and quiet is reported when it opens and not again, so by last
// sighting alone the screens' ten thousand rows of newer, short connections pushed it off the
// list while it was still open. It stays listed, in its place by last sighting.
TEST_F(SnapshotTest, AQuietOpenFlowStaysListedOpenAfterMoreThanTheScreensRowsOfNewerFlows) {
  group_ingest_writes = true;  // as the application writes them; a snapshot commits them
  CoreHandle handle = create();
  const std::string quiet = many_id_text(0);
  ingest(handle, flow_event(kNow - 200'000, quiet, pb::FLOW_EVENT_KIND_OPENED));
  constexpr auto kNewer = static_cast<uint32_t>(kScreenRows + 1);
  for (uint32_t i = 1; i <= kNewer; ++i) {
    ASSERT_EQ(
        ingest(handle, flow_event(kNow - 100'000 + i, many_id_text(i), pb::FLOW_EVENT_KIND_CLOSED)),
        1);
  }
  now += 1'000;

  const pb::SnapshotResponse r = snapshot(handle, kNow - kDay, kScreenRows, kAll).response;
  ASSERT_EQ(r.flows_size(), static_cast<int>(kScreenRows));
  // The newest of the others first, the quiet open one last: it is the oldest listed.
  EXPECT_EQ(r.flows(0).id(), many_id_text(kNewer));
  EXPECT_EQ(r.flows(static_cast<int>(kScreenRows) - 2).id(),
            many_id_text(kNewer - kScreenRows + 2));
  const pb::NetworkFlow& last = r.flows(static_cast<int>(kScreenRows) - 1);
  EXPECT_EQ(last.id(), quiet);
  EXPECT_EQ(last.state(), pb::FLOW_STATE_ESTABLISHED);
  EXPECT_EQ(last.last_seen_unix_ms(), kNow - 200'000) << "listed as it was last seen";
  EXPECT_EQ(r.storage().flow_count(), kNewer + 1);

  // Once it has closed, it goes by its last sighting like any other, here off the list.
  ingest(handle, flow_event(kNow - 199'000, quiet, pb::FLOW_EVENT_KIND_CLOSED));
  now += 1'000;
  const pb::SnapshotResponse closed = snapshot(handle, kNow - kDay, kScreenRows, kAll).response;
  ASSERT_EQ(closed.flows_size(), static_cast<int>(kScreenRows));
  EXPECT_EQ(closed.flows(0).id(), many_id_text(kNewer));
  for (const pb::NetworkFlow& flow : closed.flows()) EXPECT_NE(flow.id(), quiet);
}

// Counts the statements a connection runs while it lives, by their text.
class StatementCounter {
 public:
  explicit StatementCounter(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCounter::seen, this);
  }
  ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  // Statements whose text contains every one of `parts`.
  size_t count(std::initializer_list<std::string_view> parts) const {
    return static_cast<size_t>(std::count_if(texts_.begin(), texts_.end(), [&](const auto& text) {
      return std::all_of(parts.begin(), parts.end(),
                         [&](std::string_view part) { return text.find(part) != text.npos; });
    }));
  }
  size_t total() const { return texts_.size(); }

 private:
  static int seen(unsigned, void* self, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<StatementCounter*>(self)->texts_.emplace_back(sql ? sql : "");
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> texts_;
};

// The statements that read flow records (the correlations' read joins the flows only for their
// times).
size_t flow_record_reads(const StatementCounter& counter) {
  return counter.count({"record_json FROM network_flows"}) + counter.count({"flow.record_json"});
}

// A machine with more open flows than the screens' rows (each destination of one unconnected
// UDP socket is a flow): 10,500 quiet open flows an hour old and 5,000 closed ones since, and a
// finding naming 40 of the oldest closed ones and 10 of the oldest open ones. The list keeps
// every closed flow beside half its rows of open ones, names every flow of the finding, is
// newest first by last sighting, and is read in one statement however many flows are open.
TEST_F(SnapshotTest, ManyOpenFlowsLeaveRoomForTheNewestClosedOnesAndEveryFindingsFlows) {
  CoreHandle handle = create();
  CoreState& state = handle->state;
  constexpr uint32_t kOpen = 10'500;
  constexpr uint32_t kClosed = 5'000;
  const auto add = [&](uint32_t n, int64_t last_seen, core::FlowState flow_state) {
    core::NetworkFlow flow;
    flow.id = *parse_uuid(many_id_text(n));
    flow.first_seen_unix_ms = last_seen;
    flow.last_seen_unix_ms = last_seen;
    flow.destination.ip_address = *parse_ip_literal("198.51.100.7");
    flow.destination.port = 53;
    flow.transport_protocol = core::TransportProtocol::kUdp;
    flow.state = flow_state;
    flow.collector_version = "1.4.0";
    ASSERT_TRUE(state.store->upsert_flow(flow).ok());
    risk::flow_table_insert_restored(state.detection->flows, flow);
  };
  for (uint32_t i = 0; i < kOpen; ++i) add(i, kNow - 3'600'000 + i, core::FlowState::kEstablished);
  for (uint32_t i = 0; i < kClosed; ++i)
    add(kOpen + i, kNow - 1'800'000 + i, core::FlowState::kClosed);
  core::SecurityFinding finding =
      store::testing::finding("NET-UNSIGNED-001|evidence", core::Severity::kHigh, kNow - 1'000);
  std::vector<std::string> evidence;
  for (uint32_t i = 0; i < 40; ++i) evidence.push_back(many_id_text(kOpen + i));
  for (uint32_t i = 0; i < 10; ++i) evidence.push_back(many_id_text(i));
  std::vector<Uuid> related;
  for (const std::string& id : evidence) related.push_back(*parse_uuid(id));
  finding.set_related_flows(related);
  ASSERT_TRUE(state.store->replace_findings({finding}).ok());

  const auto check = [&](const std::vector<std::string>& ids, const char* form) {
    SCOPED_TRACE(form);
    ASSERT_EQ(ids.size(), kScreenRows);
    const std::unordered_set<std::string> listed(ids.begin(), ids.end());
    EXPECT_EQ(listed.size(), ids.size());
    for (uint32_t i = 0; i < kClosed; ++i)
      EXPECT_TRUE(listed.contains(many_id_text(kOpen + i))) << "closed " << i;
    for (const std::string& id : evidence) EXPECT_TRUE(listed.contains(id)) << id;
    size_t open = 0;
    for (uint32_t i = 0; i < kOpen; ++i) open += listed.contains(many_id_text(i)) ? 1 : 0;
    EXPECT_EQ(open, kScreenRows - kClosed);
    // The newest open ones beside the finding's ten oldest.
    EXPECT_TRUE(listed.contains(many_id_text(kOpen - 1)));
    EXPECT_FALSE(listed.contains(many_id_text(10)));
  };

  std::vector<std::string> fresh_ids;
  {
    const StatementCounter counter(state.store->connection());
    auto fresh = engine_snapshot(state, kNow - kDay, kScreenRows, kScreenFindings);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(flow_record_reads(counter), 1u);
    for (const core::NetworkFlow& flow : fresh->flows) fresh_ids.push_back(format_uuid(flow.id));
    // Newest first by last sighting: the closed ones, then the open ones.
    for (size_t i = 1; i < fresh->flows.size(); ++i) {
      ASSERT_GE(fresh->flows[i - 1].last_seen_unix_ms, fresh->flows[i].last_seen_unix_ms) << i;
    }
    EXPECT_EQ(fresh_ids.front(), many_id_text(kOpen + kClosed - 1));
    EXPECT_EQ(fresh_ids.back(), many_id_text(0));
    ASSERT_EQ(fresh->findings.size(), 1u);
  }
  check(fresh_ids, "fresh");

  const StatementCounter counter(state.store->connection());
  auto encoded = engine_snapshot_encoded(state, kNow - kDay, kScreenRows, kScreenFindings);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(flow_record_reads(counter), 1u);
  EXPECT_LT(counter.total(), 30u) << "a fixed number of statements, not one per flow";
  pb::SnapshotResponse parsed;
  ASSERT_TRUE(parsed.ParseFromArray(encoded->data(), static_cast<int>(encoded->size())));
  EXPECT_EQ(flow_ids(parsed), fresh_ids);
  check(flow_ids(parsed), "encoded");
}

// The flows a finding names are listed only when they are within the start time, and a damaged
// finding record names none (and does not fail the snapshot).
TEST_F(SnapshotTest, AFindingsFlowsAreListedWithinTheStartAndADamagedFindingNamesNone) {
  CoreHandle handle = create();
  CoreState& state = handle->state;
  for (uint8_t i = 1; i <= 6; ++i) {
    ingest(handle, flow_event(kNow - 10'000 + i * 1'000, uuid_text(i), pb::FLOW_EVENT_KIND_CLOSED));
  }
  now += 1'000;
  core::SecurityFinding finding =
      store::testing::finding("NET-UNSIGNED-001|old", core::Severity::kHigh, kNow - 1'000);
  finding.related_flow_ids = {*parse_uuid(uuid_text(1)), *parse_uuid(uuid_text(2))};
  core::SecurityFinding damaged =
      store::testing::finding("NET-UNSIGNED-001|damaged", core::Severity::kLow, kNow - 1'000);
  ASSERT_TRUE(state.store->replace_findings({finding, damaged}).ok());
  velk::testing::RawDb(path()).exec(
      "UPDATE security_findings SET record_json = '{\"related_flow_ids\":[' WHERE id = "
      "'NET-UNSIGNED-001|damaged'");

  const struct {
    const char* name;
    int64_t since;
    uint64_t limit;
    std::vector<std::string> ids;
  } cases[] = {
      {"the finding's flows before the newer ones",
       kNow - kDay,
       3,
       {uuid_text(6), uuid_text(2), uuid_text(1)}},
      {"a start after one of them", kNow - 8'500, 3, {uuid_text(6), uuid_text(5), uuid_text(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = engine_snapshot(state, c.since, c.limit, kAll);
    ASSERT_TRUE(fresh.ok());
    std::vector<std::string> ids;
    for (const core::NetworkFlow& flow : fresh->flows) ids.push_back(format_uuid(flow.id));
    EXPECT_THAT(ids, ElementsAreArray(c.ids));
  }
}

}  // namespace
}  // namespace velk::api
