// The user's decisions through the three update functions: the block list with its bounds and
// user allowances, approvals and the findings they hide, rule settings, the request checks,
// and that a refused or failed change leaves the engine and the store as they were.

#include "core/api/decisions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/decision_state.h"
#include "core/api/test_core_calls.h"
#include "core/store/sqlite_store.h"
#include "core/store/test_raw_db.h"

namespace velk::api {
namespace {

using testing::CoreCallsTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kNow;
using testing::kTool;
namespace pb = ::velk::v1;

// Errors are compared as whole "code: message" texts; a successful call gives an empty string.
constexpr char kFull[] = "core.block_list_full: the block list already holds 1024 programs";
constexpr char kNotTrustable[] =
    "core.not_trustable: no current finding of this rule names this program";

// Checks each decision in two places: the engine's record through handle->state, and the stored
// record through a separate raw database connection, so a change that reached only one of them
// shows up.
class DecisionsTest : public CoreCallsTest {
 protected:
  // The decision records as stored, read back with the record readers.
  core::EnforcementState stored_enforcement() {
    // A record that cannot be read marks the test as failed and yields an empty record, so the
    // failed result is never dereferenced.
    auto read = core::EnforcementState::from_json(
        raw().scalar("SELECT record_json FROM enforcement_state"));
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : core::EnforcementState{};
  }
  core::TrustState stored_trust() {
    auto read = core::TrustState::from_json(raw().scalar("SELECT record_json FROM trust_state"));
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : core::TrustState{};
  }
  core::RuleSettings stored_rules() {
    auto read =
        core::RuleSettings::from_json(raw().scalar("SELECT record_json FROM rule_settings"));
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : core::RuleSettings{};
  }
  velk::testing::RawDb& raw() {
    // Opened at the first use and kept for the rest of the test. Tests create their handle before
    // they call this.
    if (!raw_) raw_.emplace(path());
    return *raw_;
  }
  // Makes every write of one decision table fail inside SQLite.
  void deny_writes(const std::string& table) {
    // SQLite fires a BEFORE INSERT trigger for upserts and INSERT OR REPLACE as well, so replacing
    // a row that already exists fails too. The text 'denied' comes back in the error that the
    // tests expect.
    raw().exec("CREATE TRIGGER deny_" + table + " BEFORE INSERT ON " + table +
               " BEGIN SELECT RAISE(ABORT, 'denied'); END");
  }

  // A handle whose store and engine hold an APP-SIGN-001 finding for kTool.
  CoreHandle with_tool_finding() {
    // Leaves `now` at kNow + 1,000, the time that entries added afterwards carry. The snapshot
    // check makes sure the finding exists before a test builds on it.
    CoreHandle handle = create();
    ingest(handle, testing::unsigned_flow(kNow - 1'000, 1));
    now += 1'000;
    EXPECT_EQ(snapshot(handle).response.findings_size(), 1);
    return handle;
  }

  std::optional<velk::testing::RawDb> raw_;
};

TEST_F(DecisionsTest, SystemAndMalformedPathsCannotBeBlocked) {
  CoreHandle handle = create();
  // Unblocking takes any path, so the allowance of a system path exists to be kept.
  ASSERT_EQ(block(handle, "/usr/bin/curl", false), "");
  // Two system locations, a relative path, a path with a parent step that leads into /usr/bin, and
  // an app translocation path, which macOS makes up for a launch and so does not identify a
  // program lastingly.
  const struct {
    const char* path;
  } cases[] = {{"/usr/bin/curl"},
               {"/System/Library/x"},
               {"tool"},
               {"/opt/../usr/bin/tool"},
               {"/private/var/folders/x/AppTranslocation/y/Tool.app/Contents/MacOS/Tool"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(block(handle, c.path, true),
              std::string("core.not_blockable: program cannot be blocked: ") + c.path);
  }
  EXPECT_THAT(handle->state.decisions->enforcement.blocked_programs, IsEmpty());
  // The first case tried to block this very path. Its allowance survives because the refusal
  // returns before the edited copy is saved or put in force.
  EXPECT_THAT(handle->state.decisions->enforcement.user_allowed_paths,
              ElementsAre("/usr/bin/curl"));
  EXPECT_EQ(stored_enforcement(), handle->state.decisions->enforcement);
  // /usr/local is the user's, not the system's.
  EXPECT_EQ(block(handle, "/usr/local/bin/tool", true), "");
}

TEST_F(DecisionsTest, BlockListHoldsAtMost1024NewPrograms) {
  CoreHandle handle = create();
  core::EnforcementState preset;
  // Fills 1,023 places, /opt/app0 to /opt/app1022, which leaves room for exactly one more program.
  for (int i = 0; i < 1'023; ++i) {
    preset.blocked_programs.push_back(
        {"/opt/app" + std::to_string(i), core::BlockSource::kManual, std::nullopt, 1});
  }
  // The preset goes into the store and the engine alike: the next change starts from the engine's
  // record and is then compared with the stored one.
  ASSERT_TRUE(handle->state.store->save_enforcement_state(preset).ok());
  handle->state.decisions->enforcement = preset;

  EXPECT_EQ(block(handle, kTool, true, "APP-SIGN-001"), "") << "the 1,024th";
  const core::EnforcementState at_limit = stored_enforcement();
  ASSERT_EQ(at_limit.blocked_programs.size(), 1'024u);

  // The size is now 1,024, so the limit check refuses a path that is not listed.
  EXPECT_EQ(block(handle, "/opt/new", true), kFull);
  EXPECT_EQ(stored_enforcement(), at_limit);
  EXPECT_EQ(handle->state.decisions->enforcement, at_limit);

  // Re-blocking a listed path needs no room and keeps its entry as it was.
  now += 60'000;
  EXPECT_EQ(block(handle, kTool, true), "");
  // Neither the missing rule of the call above nor the new rule given here may reach the existing
  // entries; comparing with at_limit covers both, and the later time as well.
  EXPECT_EQ(block(handle, "/opt/app7", true, "NET-PORT-001"), "");
  EXPECT_EQ(stored_enforcement(), at_limit);

  const pb::SnapshotResponse r = snapshot(handle).response;
  ASSERT_EQ(r.blocked_programs_size(), 1'024);
  // The preset takes indexes 0 to 1,022, so the tool, added last, is at 1,023.
  const pb::BlockedProgram& tool = r.blocked_programs(1'023);
  EXPECT_EQ(tool.executable_path(), kTool);
  EXPECT_EQ(tool.source(), pb::BLOCK_SOURCE_MANUAL);
  EXPECT_EQ(tool.rule_id(), "APP-SIGN-001");
  // The time of the first block, not the one 60,000 ms later.
  EXPECT_EQ(tool.blocked_at_unix_ms(), kNow);
  // /opt/app7 was listed without a rule and the repeated block named one; it still has none.
  EXPECT_FALSE(r.blocked_programs(7).has_rule_id());
}

TEST_F(DecisionsTest, UnblockingRemembersTheUsersAllowance) {
  CoreHandle handle = create();
  core::EnforcementState preset;
  // Source, rule and time all differ from what a manual block would write, so an overwritten entry
  // could not go unnoticed.
  preset.blocked_programs.push_back(
      {"/opt/auto", core::BlockSource::kAutomatic, "NET-PORT-001", 5});
  ASSERT_TRUE(handle->state.store->save_enforcement_state(preset).ok());
  handle->state.decisions->enforcement = preset;

  // The user's block of an automatically blocked path keeps the automatic entry.
  EXPECT_EQ(block(handle, "/opt/auto", true, "APP-SIGN-001"), "");
  EXPECT_EQ(handle->state.decisions->enforcement.blocked_programs, preset.blocked_programs);

  EXPECT_EQ(block(handle, kTool, true), "");
  // The rule id has no effect when unblocking: only the path is recorded as allowed.
  EXPECT_EQ(block(handle, kTool, false, "ignored"), "");
  EXPECT_EQ(block(handle, "/opt/auto", false), "");
  // Unblocking a path that was not listed still records the allowance, which keeps later automatic
  // blocking away from it.
  EXPECT_EQ(block(handle, "/opt/never-blocked", false), "");
  EXPECT_THAT(handle->state.decisions->enforcement.blocked_programs, IsEmpty());
  EXPECT_THAT(handle->state.decisions->enforcement.user_allowed_paths,
              ElementsAre(kTool, "/opt/auto", "/opt/never-blocked"));

  // Blocking again withdraws the allowance.
  EXPECT_EQ(block(handle, kTool, true), "");
  // Only the tool's own allowance is withdrawn; those of the other two paths stay.
  EXPECT_THAT(handle->state.decisions->enforcement.user_allowed_paths,
              ElementsAre("/opt/auto", "/opt/never-blocked"));
  EXPECT_EQ(stored_enforcement(), handle->state.decisions->enforcement);
}

TEST_F(DecisionsTest, AutomaticBlockingSparesWhatTheUserUnblocked) {
  CoreHandle handle = with_tool_finding();
  // The rule change ends with a findings pass, and that pass blocks the program of the existing
  // finding, so the entry is there as soon as the call returns.
  EXPECT_EQ(rule(handle, "APP-SIGN-001", true, std::nullopt, /*auto_block=*/true), "");
  ASSERT_EQ(handle->state.decisions->enforcement.blocked_programs.size(), 1u);
  EXPECT_EQ(handle->state.decisions->enforcement.blocked_programs[0].source,
            core::BlockSource::kAutomatic);

  // Unblocking runs no findings pass itself. Without the rule change that follows, automatic
  // blocking would get no chance to add the program again and the test would prove nothing.
  EXPECT_EQ(block(handle, kTool, false), "");
  // A further pass (here from another rule change) leaves the program unblocked.
  EXPECT_EQ(rule(handle, "NET-PORT-001", false), "");
  // APP-SIGN-001 still has automatic blocking on and its finding was not approved, so the user's
  // allowance is what keeps the list empty.
  EXPECT_THAT(handle->state.decisions->enforcement.blocked_programs, IsEmpty());
  EXPECT_THAT(stored_enforcement().blocked_programs, IsEmpty());
}

TEST_F(DecisionsTest, RuleSettingsKeepOnlyWhatDiffersFromTheDefault) {
  CoreHandle handle = with_tool_finding();
  // The lower-case id shows that ids are compared byte for byte; the second has a familiar prefix
  // but names no rule.
  const struct {
    const char* rule_id;
    const char* error;
  } unknown[] = {{"app-sign-001", "core.unknown_rule: unknown rule: app-sign-001"},
                 {"APP-SIGN-999", "core.unknown_rule: unknown rule: APP-SIGN-999"}};
  for (const auto& c : unknown) EXPECT_EQ(rule(handle, c.rule_id, true), c.error);
  // No row at all: the id is checked before anything is saved.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM rule_settings"), "0");

  // This second entry stays untouched to the end, to show that removing one rule's entry leaves
  // the others.
  EXPECT_EQ(rule(handle, "FILE-NET-001", true, pb::SEVERITY_MEDIUM), "");
  EXPECT_EQ(rule(handle, "APP-SIGN-001", true, pb::SEVERITY_LOW), "");
  pb::SnapshotResponse r = snapshot(handle).response;
  EXPECT_EQ(r.rules(0).severity_override(), pb::SEVERITY_LOW);
  ASSERT_EQ(r.findings_size(), 1);
  EXPECT_EQ(r.findings(0).severity(), pb::SEVERITY_LOW) << "re-evaluated within the call";
  // Both settings differ from the default by their severity, so both are kept.
  EXPECT_EQ(stored_rules().rules.size(), 2u);

  // Each update replaces the rule's whole setting, so this one also drops the low severity set
  // before.
  EXPECT_EQ(rule(handle, "APP-SIGN-001", false), "");
  r = snapshot(handle).response;
  EXPECT_EQ(r.rules(0).state(), pb::RULE_STATE_DISABLED);
  EXPECT_TRUE(r.findings().empty());

  // Back to the default: the entry goes.
  EXPECT_EQ(rule(handle, "APP-SIGN-001", true), "");
  // Enabled with no override equals the default. Had the earlier low severity survived the two
  // later updates, the entry would still be here.
  const core::RuleSettings stored = stored_rules();
  EXPECT_FALSE(stored.rules.contains("APP-SIGN-001"));
  EXPECT_TRUE(stored.rules.contains("FILE-NET-001"));
  // The finding returns without new data, because the pass evaluates again what the engine already
  // holds.
  EXPECT_EQ(snapshot(handle).response.findings_size(), 1);
  // The host state is rewritten with each change.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM host_state"), "1");
}

TEST_F(DecisionsTest, ApprovalsHideTheirFindingsUntilRevoked) {
  CoreHandle handle = with_tool_finding();
  // The handle's only finding is APP-SIGN-001 for kTool with "unsigned". This call differs from it
  // in the rule, the next one in the subject.
  EXPECT_EQ(trust(handle, "APP-PATH-001", kTool, "unsigned", true), kNotTrustable)
      << "no finding of that rule";
  EXPECT_EQ(trust(handle, "APP-SIGN-001", kTool, "team_signed:ABC", true), kNotTrustable)
      << "another subject";
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM trust_state"), "0")
      << "a refused approval writes nothing";

  EXPECT_EQ(trust(handle, "APP-SIGN-001", kTool, "unsigned", true), "");
  pb::SnapshotResponse r = snapshot(handle).response;
  EXPECT_TRUE(r.findings().empty());
  ASSERT_EQ(r.trusted_behaviors_size(), 1);
  EXPECT_EQ(r.trusted_behaviors(0).rule_id(), "APP-SIGN-001");
  EXPECT_EQ(r.trusted_behaviors(0).subject().executable_path(), kTool);
  // The clock has not moved since the handle was set up, so this is kNow + 1,000.
  EXPECT_EQ(r.trusted_behaviors(0).trusted_at_unix_ms(), now);
  // The finding is no longer listed, yet the approval reports how many findings it hides.
  EXPECT_EQ(r.trusted_behaviors(0).suppressed_findings(), 1u);

  // The same approval again is a no-op: no second entry, the first time kept.
  const int64_t first = now;
  now += 5'000;
  // Returns before the save, so the later time reaches neither the engine nor the store.
  EXPECT_EQ(trust(handle, "APP-SIGN-001", kTool, "unsigned", true), "");
  const core::TrustState stored = stored_trust();
  ASSERT_EQ(stored.behaviors.size(), 1u);
  EXPECT_EQ(stored.behaviors[0].trusted_at_unix_ms, first);

  // Revoking brings the finding back within the call; revoking what is not there succeeds.
  EXPECT_EQ(trust(handle, "APP-SIGN-001", kTool, "unsigned", false), "");
  // Read straight from the table before any snapshot is taken, so the finding can only have come
  // back through the revoking call itself.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM security_findings"), "1");
  EXPECT_EQ(trust(handle, "APP-SIGN-001", kTool, "unsigned", false), "");
  r = snapshot(handle).response;
  EXPECT_EQ(r.findings_size(), 1);
  EXPECT_TRUE(r.trusted_behaviors().empty());
}

TEST_F(DecisionsTest, TrustListHoldsAtMost1024Approvals) {
  // The finding is needed to reach the limit: without it the approval would be refused as not
  // trustable before the count is checked.
  CoreHandle handle = with_tool_finding();
  core::TrustState preset;
  // None of these 1,024 subjects is kTool or has a finding. Asking for /opt/x5 again therefore
  // succeeds only because a held approval is recognised before findings and limit are checked.
  for (int i = 0; i < 1'024; ++i)
    preset.behaviors.push_back({"APP-SIGN-001", {"/opt/x" + std::to_string(i), "s"}, 1});
  ASSERT_TRUE(handle->state.store->save_trust_state(preset).ok());
  handle->state.decisions->trust = preset;

  EXPECT_EQ(trust(handle, "APP-SIGN-001", kTool, "unsigned", true),
            "core.trust_list_full: the trust list already holds 1024 entries");
  // 1,024 entries already meet the limit, so the refusal comes before anything is added or saved.
  EXPECT_EQ(handle->state.decisions->trust, preset);
  EXPECT_EQ(stored_trust(), preset);
  // An approval already held still succeeds at the limit.
  EXPECT_EQ(trust(handle, "APP-SIGN-001", "/opt/x5", "s", true), "");
}

TEST_F(DecisionsTest, MalformedRequestsAreInvalidAndChangeNothing) {
  CoreHandle handle = create();
  // The first three messages are well-formed Protobuf and break a rule on their content; the
  // fourth fails in decoding.
  pb::BlockUpdate no_path;
  no_path.set_blocked(true);
  pb::TrustUpdate no_subject;
  no_subject.set_rule_id("APP-SIGN-001");
  pb::RuleSettingUpdate bad_severity;
  bad_severity.set_rule_id("APP-SIGN-001");
  // The cast puts a number into the message that the enum does not define, as a faulty sender
  // could.
  bad_severity.set_severity_override(static_cast<pb::Severity>(7));
  // Written as raw bytes because the text has to be invalid: 0xff never occurs in UTF-8.
  const std::string invalid_utf8("\x0a\x01\xff", 3);
  const struct {
    const char* name;
    Update call;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"block without path", velk_core_update_block_protobuf, no_path.SerializeAsString(),
       "api.invalid_request: invalid request: executable_path must not be empty"},
      {"trust without subject", velk_core_update_trust_protobuf, no_subject.SerializeAsString(),
       "api.invalid_request: invalid request: subject is required"},
      {"severity out of range", velk_core_update_rule_protobuf, bad_severity.SerializeAsString(),
       "api.invalid_request: invalid request: invalid severity_override: 7"},
      {"invalid UTF-8", velk_core_update_block_protobuf, invalid_utf8,
       "api.invalid_request: invalid request: failed to decode Protobuf message: "
       "BlockUpdate.executable_path: "
       "invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update(c.call, handle, c.bytes), c.error);
  }
  // The counts are texts, so + joins them: "000" means that each of the three tables is empty.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM enforcement_state") +
                raw().scalar("SELECT COUNT(*) FROM trust_state") +
                raw().scalar("SELECT COUNT(*) FROM rule_settings"),
            "000");
  EXPECT_EQ(handle->state.bookkeeping.diagnostics.rejected_observations, 0u)
      << "update refusals are not counted";
}

TEST_F(DecisionsTest, FailedWritesLeaveTheEngineAsItWas) {
  CoreHandle handle = with_tool_finding();
  // These two changes give the block list and the rule settings something to lose; with empty
  // records, a wrongly cleared one would look the same as an untouched one.
  ASSERT_EQ(block(handle, "/opt/kept", true), "");
  ASSERT_EQ(rule(handle, "NET-PORT-001", false), "");
  const core::EnforcementState enforcement = handle->state.decisions->enforcement;
  const core::RuleSettings settings = handle->state.decisions->rule_settings;

  // Set up only after the two changes above, which have to be stored.
  deny_writes("enforcement_state");
  deny_writes("rule_settings");
  deny_writes("trust_state");
  const std::string denied = "store.sqlite: SQLite operation failed: denied";
  EXPECT_EQ(block(handle, kTool, true), denied);
  // Removing an entry goes through the same save as adding one, so it fails the same way and
  // /opt/kept stays blocked.
  EXPECT_EQ(block(handle, "/opt/kept", false), denied);
  EXPECT_EQ(rule(handle, "APP-SIGN-001", false), denied);
  // The finding exists and the list has room, so this request passes the checks and fails only at
  // the save.
  EXPECT_EQ(trust(handle, "APP-SIGN-001", kTool, "unsigned", true), denied);

  EXPECT_EQ(handle->state.decisions->enforcement, enforcement);
  EXPECT_EQ(handle->state.decisions->rule_settings, settings);
  EXPECT_THAT(handle->state.decisions->trust.behaviors, IsEmpty());
  // Reading still works, as the triggers stop only inserts; the stored records are those from
  // before the failures.
  EXPECT_EQ(stored_enforcement(), enforcement);
  EXPECT_EQ(stored_rules(), settings);
  EXPECT_EQ(snapshot(handle).response.findings_size(), 1)
      << "the finding was neither hidden nor disabled";
}

}  // namespace
}  // namespace velk::api
