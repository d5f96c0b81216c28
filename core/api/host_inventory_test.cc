// The host inventory route through the C functions: inventories in, host findings and rule
// statuses out in the snapshot, the user's decisions applied to them, and all of it kept
// across a restart on the same database.

#include "core/api/host_inventory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/api/test_core_calls.h"
#include "core/catalog/catalog.h"
#include "core/records/decision_records.h"
#include "core/records/host_state_record.h"
#include "core/store/test_raw_db.h"

namespace velk::api {
namespace {

using namespace velk::api::testing;  // NOLINT: the fixture's vocabulary
using ::testing::ElementsAre;

constexpr int64_t kHour = 3'600'000;
constexpr char kAgentPath[] = "/Users/alice/Library/Scripts/agent";

// Builds an envelope whose host inventory is marked complete but has no section yet; the caller
// picks launch items or processes by filling it. The observation id comes from wall_time % 200,
// which fits the byte uuid_text takes. Times a multiple of 200 ms apart, such as one hour,
// therefore share an id, so no test here may rely on distinct ids.
pb::ObservationEnvelope host(int64_t wall_time) {
  pb::ObservationEnvelope e = envelope(wall_time);
  e.set_observation_id(uuid_text(static_cast<uint8_t>(wall_time % 200)));
  e.mutable_host_inventory()->set_status(pb::INVENTORY_STATUS_COMPLETE);
  return e;
}

// Appends a user agent that runs at load and whose program is unsigned. Filling the launch items
// also selects that section of the inventory. The identifier becomes the second half of the
// finding id, and the path decides whether the program counts as user-writable.
void add_agent(pb::ObservationEnvelope& e, const std::string& identifier, const std::string& path) {
  pb::LaunchItem* item = e.mutable_host_inventory()->mutable_launch_items()->add_items();
  item->set_kind(pb::LAUNCH_ITEM_KIND_USER_AGENT);
  item->set_identifier(identifier);
  item->set_run_at_load(true);
  item->mutable_program()->set_path(path);
  item->mutable_program()->mutable_signature()->set_status(pb::SIGNING_STATUS_UNSIGNED);
}

// The old agent is in both variants, so an inventory without the new agent followed by one with it
// differs by exactly one added item.
pb::ObservationEnvelope launch_items(int64_t wall_time, bool with_new_agent) {
  pb::ObservationEnvelope e = host(wall_time);
  e.mutable_host_inventory()->mutable_launch_items();
  add_agent(e, "com.example.old", "/Library/Example/old");
  if (with_new_agent) add_agent(e, "com.example.new", kAgentPath);
  return e;
}

// One process that bears a system name and the platform-binary flag, yet runs from Downloads with
// an invalid signature. Its path is the second half of the APP-MASQ-001 finding id.
pb::ObservationEnvelope fake_finder(int64_t wall_time) {
  pb::ObservationEnvelope e = host(wall_time);
  pb::ProcessRecord* p = e.mutable_host_inventory()->mutable_processes()->add_processes();
  p->set_process_id(501);
  p->set_name("Finder");
  p->mutable_executable()->set_path("/Users/alice/Downloads/Finder");
  pb::CodeSignature* s = p->mutable_executable()->mutable_signature();
  s->set_status(pb::SIGNING_STATUS_INVALID);
  s->set_is_platform_binary(true);
  return e;
}

// Returns a pointer into the snapshot, or null when no finding has the id. The snapshot must
// outlive the pointer: tests that use a finding in later statements keep the snapshot in a
// variable, while a temporary lasts only to the end of its full expression.
const pb::SecurityFinding* find(const Snapshot& s, const std::string& id) {
  for (const pb::SecurityFinding& f : s.response.findings()) {
    if (f.id() == id) return &f;
  }
  return nullptr;
}

// Same lifetime rule as find. A rule missing from the snapshot gives null, which the callers
// dereference without a check, so they may ask only for rules the engine reports.
const pb::RuleStatus* status(const Snapshot& s, const std::string& rule_id) {
  for (const pb::RuleStatus& r : s.response.rules()) {
    if (r.rule_id() == rule_id) return &r;
  }
  return nullptr;
}

// Keeps the evidence in its reported order, so the ElementsAre checks below pin the order as well
// as the keys and values.
std::vector<std::string> evidence_lines(const pb::SecurityFinding& f) {
  std::vector<std::string> out;
  for (const pb::FindingEvidence& e : f.evidence()) out.push_back(e.key() + "=" + e.value());
  return out;
}

class HostInventoryRoute : public CoreCallsTest {};

// A host finding id is the rule id, a bar and the subject, here the identifier of the launch item.
constexpr char kLaunchdId[] = "PERSIST-LAUNCHD-001|com.example.new";

TEST_F(HostInventoryRoute, TwoInventoriesAnHourApartThenARestart) {
  CoreHandle handle = create();
  now = kNow - kHour;
  ingest(handle, launch_items(now, false));
  Snapshot first = snapshot(handle);
  EXPECT_EQ(find(first, kLaunchdId), nullptr) << "the first inventory sets the baseline";
  // A baseline is enough to make the rule active: it has its input even though it has nothing to
  // compare yet. The process rule stays skipped because launch items do not supply the process
  // inventory it needs.
  EXPECT_EQ(status(first, "PERSIST-LAUNCHD-001")->state(), pb::RULE_STATE_ACTIVE);
  EXPECT_EQ(status(first, "APP-MASQ-001")->state(), pb::RULE_STATE_SKIPPED);
  EXPECT_THAT(status(first, "APP-MASQ-001")->missing_capabilities(),
              ElementsAre("process_inventory"));

  now = kNow;
  ingest(handle, launch_items(now, true));
  // Kept until the end of the test, because finding points into it and is compared with the
  // restored copy after the restart.
  const Snapshot before = snapshot(handle);
  const pb::SecurityFinding* finding = find(before, kLaunchdId);
  ASSERT_NE(finding, nullptr);
  EXPECT_EQ(finding->rule_id(), "PERSIST-LAUNCHD-001");
  EXPECT_EQ(finding->severity(), pb::SEVERITY_HIGH);
  EXPECT_FLOAT_EQ(finding->confidence(), 0.8f);
  // The change is dated by the second inventory, not by the baseline taken an hour earlier.
  EXPECT_EQ(finding->detected_at_unix_ms(), kNow);
  EXPECT_FALSE(finding->has_application_id());
  EXPECT_THAT(
      evidence_lines(*finding),
      ElementsAre("launch_item.identifier=com.example.new", "launch_item.kind=user_agent",
                  "launch_item.change=added", std::string("launch_item.program_path=") + kAgentPath,
                  "launch_item.program_user_writable=true",
                  "launch_item.program_signature=unsigned"));
  // The program comes from the evidence, so it can be blocked and approved.
  EXPECT_EQ(finding->blockable_executable_path(), kAgentPath);
  EXPECT_EQ(finding->trust_subject().executable_path(), kAgentPath);

  destroy(handle);
  // Reopens the same database without a new inventory, so whatever the next snapshot shows was
  // restored from the store.
  handle = create();
  const Snapshot after = snapshot(handle);
  const pb::SecurityFinding* restored = find(after, kLaunchdId);
  ASSERT_NE(restored, nullptr);
  // Comparing the serialized form covers every field at once, including evidence order and
  // detection time, so a field lost in storage fails here.
  EXPECT_EQ(restored->SerializeAsString(), finding->SerializeAsString());
  EXPECT_EQ(status(after, "PERSIST-LAUNCHD-001")->SerializeAsString(),
            status(before, "PERSIST-LAUNCHD-001")->SerializeAsString());

  // The launch-item baseline survived too: the same inventory again raises nothing new and
  // keeps the finding as it was.
  now = kNow + 60'000;
  ingest(handle, launch_items(now, true));
  // The window start moves with the clock: one day before kNow + 60'000. The finding dated kNow
  // lies well inside it.
  const Snapshot again = snapshot(handle, kNow - kDay + 60'000);
  const pb::SecurityFinding* kept = find(again, kLaunchdId);
  ASSERT_NE(kept, nullptr);
  // Still kNow rather than kNow + 60'000: seeing the same item again must not restart the
  // finding's detection time.
  EXPECT_EQ(kept->detected_at_unix_ms(), kNow);
}

TEST_F(HostInventoryRoute, MasqueradingFinderWithInvalidPlatformSignature) {
  CoreHandle handle = create();
  ingest(handle, fake_finder(now));
  const Snapshot s = snapshot(handle);
  const pb::SecurityFinding* f = find(s, "APP-MASQ-001|/Users/alice/Downloads/Finder");
  ASSERT_NE(f, nullptr);
  EXPECT_THAT(
      evidence_lines(*f),
      ElementsAre("process.name=Finder", "process.executable_path=/Users/alice/Downloads/Finder",
                  "process.signature=invalid"));
  EXPECT_EQ(status(s, "APP-MASQ-001")->state(), pb::RULE_STATE_ACTIVE);

  // Process inventories are not stored: after a restart the finding stays, but the process
  // rules wait for the next process inventory.
  destroy(handle);
  handle = create();
  const Snapshot after = snapshot(handle);
  // The finding and the inventory behind it have separate lives: the first is restored from the
  // host state, while the capability flag below is derived from the inventories held and so comes
  // back clear.
  EXPECT_NE(find(after, "APP-MASQ-001|/Users/alice/Downloads/Finder"), nullptr);
  EXPECT_EQ(status(after, "APP-MASQ-001")->state(), pb::RULE_STATE_SKIPPED);
  EXPECT_THAT(status(after, "APP-MASQ-001")->missing_capabilities(),
              ElementsAre("process_inventory"));
  EXPECT_FALSE(after.response.effective_capabilities().process_inventory());
}

TEST_F(HostInventoryRoute, RuleSettingsApplyToHostFindings) {
  CoreHandle handle = create();
  ingest(handle, fake_finder(now));
  const std::string id = "APP-MASQ-001|/Users/alice/Downloads/Finder";

  EXPECT_EQ(rule(handle, "APP-MASQ-001", true, pb::SEVERITY_LOW), "");
  // The new severity shows without another inventory, so the setting acts on findings already held
  // and not just on later ones.
  EXPECT_EQ(find(snapshot(handle), id)->severity(), pb::SEVERITY_LOW);

  EXPECT_EQ(rule(handle, "APP-MASQ-001", false), "");
  Snapshot s = snapshot(handle);
  EXPECT_EQ(find(s, id), nullptr);
  EXPECT_EQ(status(s, "APP-MASQ-001")->state(), pb::RULE_STATE_DISABLED);
  // The stored host state no longer holds it either.
  velk::testing::RawDb db(path());
  // Reads the row directly, because a snapshot alone could not tell a deleted finding from one
  // merely filtered out.
  auto row =
      core::HostState::from_json(db.scalar("SELECT record_json FROM host_state WHERE id = 1"));
  ASSERT_TRUE(row.ok());
  EXPECT_TRUE(row->findings.empty());
  ingest(handle, fake_finder(now));
  EXPECT_EQ(find(snapshot(handle), id), nullptr) << "a disabled rule does not run";

  // Enabling brings nothing back until the next process inventory.
  EXPECT_EQ(rule(handle, "APP-MASQ-001", true), "");
  // Disabling dropped the finding rather than hiding it, so there is nothing to reveal; the rule
  // has to judge a new process inventory first.
  EXPECT_EQ(find(snapshot(handle), id), nullptr);
  ingest(handle, fake_finder(now));
  EXPECT_NE(find(snapshot(handle), id), nullptr);
}

TEST_F(HostInventoryRoute, DisabledAcrossRestart) {
  CoreHandle handle = create();
  ingest(handle, fake_finder(now));
  destroy(handle);
  // A setting stored while the host state still held the finding (another build, or a write
  // that failed half-way): the restart applies it to the restored findings.
  core::RuleSettings settings;
  core::RuleSetting disabled;
  disabled.enabled = false;
  settings.set("APP-MASQ-001", disabled);
  std::string text;
  settings.serialize(text);
  // Written while no engine has the database open, so the setting is first seen by the create
  // below, next to a host state that still holds the finding.
  velk::testing::RawDb(path()).exec(
      "INSERT OR REPLACE INTO rule_settings(id, record_json) VALUES (1, '" + text + "')");
  handle = create();
  EXPECT_EQ(find(snapshot(handle), "APP-MASQ-001|/Users/alice/Downloads/Finder"), nullptr);
  // Start-up must also write the reduced host state back, not just leave the finding out of the
  // snapshot.
  auto row = core::HostState::from_json(
      velk::testing::RawDb(path()).scalar("SELECT record_json FROM host_state WHERE id = 1"));
  ASSERT_TRUE(row.ok());
  EXPECT_TRUE(row->findings.empty());
}

TEST_F(HostInventoryRoute, ApprovalHidesAHostFinding) {
  CoreHandle handle = create();
  ingest(handle, fake_finder(now));
  const std::string id = "APP-MASQ-001|/Users/alice/Downloads/Finder";
  const Snapshot first = snapshot(handle);
  const pb::SecurityFinding* f = find(first, id);
  ASSERT_NE(f, nullptr);
  // An invalid signature can be neither approved nor blocked by signer; the path can be.
  EXPECT_FALSE(f->has_trust_subject());
  EXPECT_EQ(f->blockable_executable_path(), "/Users/alice/Downloads/Finder");

  now += 1'000;
  // Baselines are kept per section, so the process inventory above does not count: this is the
  // first launch-item inventory, and the one after it supplies the added agent.
  ingest(handle, launch_items(now, false));
  now += 1'000;
  ingest(handle, launch_items(now, true));
  const Snapshot second = snapshot(handle);
  const pb::SecurityFinding* agent = find(second, kLaunchdId);
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->has_trust_subject());
  // The subject goes back exactly as the finding offered it, as a client would send it.
  EXPECT_EQ(trust(handle, "PERSIST-LAUNCHD-001", agent->trust_subject().executable_path(),
                  agent->trust_subject().signer(), true),
            "");
  EXPECT_EQ(find(snapshot(handle), kLaunchdId), nullptr);
  // The approval covers one rule and one subject, so the finding of the other rule must remain.
  EXPECT_NE(find(snapshot(handle), id), nullptr);
}

TEST_F(HostInventoryRoute, HostFindingsAgeOutAfterTheRetentionWindow) {
  CoreHandle handle = create();
  ingest(handle, fake_finder(now));
  now += kDay;
  // The window starts at now - kDay, which is the very time the finding was last observed. Pruning
  // removes only what is older than the cutoff, so equality keeps it.
  EXPECT_NE(find(snapshot(handle, now - kDay), "APP-MASQ-001|/Users/alice/Downloads/Finder"),
            nullptr)
      << "last observed exactly at the cutoff";
  // The next refresh (one refresh interval later) prunes it from memory and the store; a
  // snapshot reaching back before it shows that it is gone, not just filtered out.
  now += 30'000;
  EXPECT_EQ(find(snapshot(handle, kNow - kDay), "APP-MASQ-001|/Users/alice/Downloads/Finder"),
            nullptr);
  // Read after the snapshot above, since that call drives the refresh that prunes the host state
  // and saves it.
  auto row = core::HostState::from_json(
      velk::testing::RawDb(path()).scalar("SELECT record_json FROM host_state WHERE id = 1"));
  ASSERT_TRUE(row.ok());
  EXPECT_TRUE(row->findings.empty());
}

TEST_F(HostInventoryRoute, LaunchLabelsAreCheckedAgainstTheShippedCatalogue) {
  const catalog::CatalogData* shipped = catalog::catalog_get();
  ASSERT_NE(shipped, nullptr);
  const catalog::PublicApp* vendor = nullptr;
  for (const catalog::PublicApp& app : shipped->applications) {
    // Takes the first application that claims a prefix; the pointer refers to the catalogue
    // itself, which is not copied.
    if (!app.launch_label_prefixes.empty() && !vendor) vendor = &app;
  }
  if (vendor == nullptr) GTEST_SKIP() << "the shipped catalogue claims no launch label";
  // Any label that starts with a claimed prefix matches, so adding a suffix is enough to make the
  // vendor's claim apply.
  const std::string label = vendor->launch_label_prefixes.front() + "agent";

  CoreHandle handle = create();
  pb::ObservationEnvelope e = host(now);
  pb::LaunchItem* item = e.mutable_host_inventory()->mutable_launch_items()->add_items();
  item->set_kind(pb::LAUNCH_ITEM_KIND_GLOBAL_AGENT);
  item->set_identifier("/Library/LaunchAgents/updater.plist");
  item->set_label(label);
  item->mutable_program()->set_path("/Library/Updater/updater");
  pb::CodeSignature* s = item->mutable_program()->mutable_signature();
  s->set_status(pb::SIGNING_STATUS_TRUSTED);
  // The signature is valid but belongs to a team that is not the vendor's, so the mismatch of
  // teams alone has to raise the finding.
  s->set_team_identifier("IMPOSTOR01");
  ingest(handle, e);

  const Snapshot snap = snapshot(handle);
  EXPECT_EQ(status(snap, "APP-LABEL-001")->state(), pb::RULE_STATE_ACTIVE);
  const pb::SecurityFinding* f = find(snap, "APP-LABEL-001|/Library/LaunchAgents/updater.plist");
  ASSERT_NE(f, nullptr) << "the first launch-item inventory is judged at once";
  const std::vector<std::string> lines = evidence_lines(*f);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "launch_item.label=" + label);
  EXPECT_EQ(lines[4], "launch_item.actual_team=IMPOSTOR01");
  // Searched for as a substring because several teams may claim the same label, and the catalogue
  // lookup returns all of them.
  EXPECT_NE(lines[5].find(vendor->team_id), std::string::npos) << lines[5];

  // Signed by the vendor's own team: nothing.
  s->set_team_identifier(vendor->team_id);
  now += 1'000;
  // The envelope is reused with only its signer changed, so its time has to be moved by hand; s
  // still points into it.
  e.set_wall_time_unix_ms(now);
  ingest(handle, e);
  const Snapshot after = snapshot(handle);
  const pb::SecurityFinding* kept =
      find(after, "APP-LABEL-001|/Library/LaunchAgents/updater.plist");
  ASSERT_NE(kept, nullptr) << "an earlier finding stays until it ages out";
  // The correctly signed inventory neither removes the finding nor renews its time, which stays
  // that of the first inventory, 1'000 ms earlier.
  EXPECT_EQ(kept->detected_at_unix_ms(), now - 1'000);
}

TEST_F(HostInventoryRoute, ClearingLocalDataEmptiesTheHostState) {
  CoreHandle handle = create();
  ingest(handle, launch_items(now, false));
  ingest(handle, fake_finder(now));
  char* error = nullptr;
  ASSERT_TRUE(velk_core_clear(handle, &error)) << (error ? error : "");
  velk_core_string_free(error);
  const Snapshot s = snapshot(handle);
  EXPECT_EQ(s.response.findings_size(), 0);
  // Clearing resets the capability flags together with the baselines, so the rule waits for input
  // as on a new database.
  EXPECT_EQ(status(s, "PERSIST-LAUNCHD-001")->state(), pb::RULE_STATE_SKIPPED);
  // The next launch-item inventory is a first one again.
  ingest(handle, launch_items(now, true));
  // The new agent is now part of the baseline. Had the earlier inventory survived the clear, the
  // agent would differ from it and be reported as added.
  EXPECT_EQ(find(snapshot(handle), kLaunchdId), nullptr);
}

}  // namespace
}  // namespace velk::api
