// Clearing local data: what it forgets and what the user decided that it keeps, and its
// failures after and before its commit.

#include "core/api/housekeeping_test_fixture.h"

namespace velk::api {
namespace {

using namespace housekeeping_fixture;

// Everything the user decided, as a snapshot shows it.
struct Decisions {
  // Order counts in the comparison: equal entries listed in a different sequence make two values
  // differ.
  std::vector<std::string> rules, blocked, trusted;
  friend bool operator==(const Decisions&, const Decisions&) = default;
};
Decisions decisions(const pb::SnapshotResponse& r) {
  Decisions d;
  // A rule's settings; whether it can run depends on the data the engine holds.
  for (const auto& rule : r.rules()) {
    // Each rule becomes one line of text, so a mismatch prints readably. A disabled rule with
    // auto-block reads "<id> disabled auto-block", followed by " severity " and the number only if
    // an override is set. Every state other than disabled gives the same text.
    d.rules.push_back(
        rule.rule_id() + (rule.state() == pb::RULE_STATE_DISABLED ? " disabled" : "") +
        (rule.auto_block() ? " auto-block" : "") +
        (rule.has_severity_override() ? " severity " + std::to_string(rule.severity_override())
                                      : ""));
  }
  // Whole messages are serialized, so a change in any field of a block or approval shows up,
  // including an approval's suppressed count.
  for (const auto& program : r.blocked_programs()) d.blocked.push_back(program.SerializeAsString());
  for (const auto& behavior : r.trusted_behaviors())
    d.trusted.push_back(behavior.SerializeAsString());
  return d;
}

// A stored AI record that mixes what must survive a clear (the configuration and used_cases) with
// what must go (the entry in seen_pairs, and the novelty and network_observations_after keys that
// follow it).
constexpr char kAiMetadata[] =
    R"({"configuration":{"enabled":true,"provider":"velk","endpoint":"https://ai.example","model_id":"",)"
    R"("daily_case_limit":20,"always_mask":[],"daily_leads_enabled":true},"budget_day":19675,"used_cases":2,)"
    R"("last_leads_day":null,"lead_batch":null,"seen_pairs":{"host:a":1700000000000},"novelty":{"entries":{}},)"
    R"("network_observations_after":1700000000000})";

TEST_F(HousekeepingTest, ClearingForgetsWhatWasObservedAndKeepsWhatTheUserDecided) {
  CoreHandle handle = create();
  const std::string other = "/Applications/Other.app/Contents/MacOS/Other";
  // The file read and the flow share the tool, which gives the correlation asserted below. The
  // second program's flow gives the block a target.
  ingest(handle, testing::file_read(kNow, 101, std::string("instance-") + kTool));
  ingest(handle, testing::unsigned_flow(kNow, 1));
  ingest(handle, testing::unsigned_flow(kNow, 2, other));
  // An enrichment observation turns on the destination_enrichment capability, so there is a
  // learned capability for the clear to reset.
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
  // Written straight into the database. REPLACE is needed because the refresh at handle creation
  // may already have saved row 1.
  RawDb(path()).exec(
      std::string("INSERT OR REPLACE INTO ai_metadata(id, record_json) VALUES (1, '") +
      kAiMetadata + "')");
  // Pausing comes after the ingests, since a paused handle drops observations.
  ASSERT_TRUE(velk_core_set_paused(handle, true, nullptr));
  const pb::SnapshotResponse before = snapshot(handle).response;
  // Without these checks the zero counts after the clear would prove nothing.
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
  // A message with no field set serializes to an empty string, so this covers every capability at
  // once.
  EXPECT_EQ(after.effective_capabilities().SerializeAsString(), "");
  EXPECT_EQ(RawDb(path()).scalar("SELECT installation_uuid FROM installation_identity"),
            installation);
  // The record must end right after the empty seen_pairs, which shows that the two keys seeded
  // behind it are gone as well.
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

// Once the deletions are committed, memory has to follow the store even though the call reports an
// error. Otherwise the next findings pass could write cleared flows and correlations back.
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
  // A file read left in memory could be paired with this new flow, which would show as a
  // correlation below.
  ingest(handle, testing::unsigned_flow(now, 2));
  now += 1'000;
  const pb::SnapshotResponse after = snapshot(handle).response;
  ASSERT_EQ(after.flows_size(), 1);
  EXPECT_EQ(after.flows(0).id(), uuid_text(2));
  EXPECT_EQ(after.file_flow_correlations_size(), 0);
  EXPECT_THAT(stored("SELECT flow_id FROM file_flow_correlations"), IsEmpty());
  // Findings are not required here, but any that exist may cite flow 2 alone.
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
    // For a delete, the same argument is the table name, so the clear fails at this one table,
    // before its commit.
    DenyStatements deny(state(handle).store->connection(), [](int action, std::string_view table) {
      return action == SQLITE_DELETE && table == "ai_profiles";
    });
    error = clear(handle);
  }
  EXPECT_EQ(error, "store.sqlite: SQLite operation failed: not authorized");
  // Memory, the stored rows and the snapshot must all still hold flow 1: the failed transaction
  // leaves the store as it was, and memory may not run ahead of it.
  EXPECT_EQ(state(handle).detection->flows.size(), 1u);
  EXPECT_THAT(stored_flow_ids(), ElementsAre(uuid_text(1)));
  EXPECT_EQ(snapshot(handle).response.flows_size(), 1);
}

}  // namespace
}  // namespace velk::api
