/*
 * Checks the path and signer rules with tables of inputs and expected results, then the two attach
 * functions and the newest-first selection. The attach tests build flows and findings with two
 * small helpers, run one finding at a time through the function, and compare the single field it
 * sets. Each finding starts with stale values, so an expected empty result also proves that the
 * old value was cleared. Flow lists are written newest first, which is the order the attach
 * functions count on.
 */
#include "core/api/blockable.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace velk::api {
namespace {

using core::EvidenceQuality;
using core::SigningStatus;

// Each refused row breaks one rule: empty, relative, system prefix, parent step or translocated
// copy. The accepted rows sit close to those rules to show where each one stops.
TEST(IsBlockable, Table) {
  struct Case {
    std::string_view path;
    bool blockable;
  };
  const Case cases[] = {
      {"/Applications/Tool.app/Contents/MacOS/Tool", true},
      {"", false},
      {"Tool", false},
      {"./Tool", false},
      {"/usr/bin/curl", false},
      {"/usr/local/bin/tool", true},
      {"/usr/localx/tool", false},  // under /usr/
      {"/usr/local", false},        // no final slash: still under /usr/
      {"/System/Library/x", false},
      {"/Library/Apple/x", false},
      {"/Library/Application Support/x", true},
      {"/bin/sh", false},
      {"/sbin/launchd", false},
      {"/Applications/../usr/bin/x", false},
      {"/Applications/..x/y", true},
      {"/private/var/folders/x/AppTranslocation/ABC/d/Tool.app/Contents/MacOS/Tool", false},
      {"/system/library/x", true},  // case-sensitive prefixes
  };
  for (const Case& c : cases) {
    // Names the failing row in the output; the loop goes on to the others because EXPECT does not
    // stop the test.
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(is_blockable(c.path), c.blockable);
  }
}

// The unknown, unsigned and invalid rows carry a team on purpose: it must not reach the text
// unless the status is trusted.
TEST(SignerText, Table) {
  struct Case {
    SigningStatus status;
    std::optional<std::string> team, signer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SigningStatus::kUnknown, "T", "N", "unknown"},
      {SigningStatus::kTrusted, "ABCDE12345", "Example Ltd", "team_signed:ABCDE12345"},
      {SigningStatus::kTrusted, std::nullopt, "Example Ltd", "publisher_signed:Example Ltd"},
      {SigningStatus::kTrusted, std::nullopt, std::nullopt, "signed"},
      {SigningStatus::kUnsigned, "T", std::nullopt, "unsigned"},
      {SigningStatus::kInvalid, "T", std::nullopt, "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    core::ApplicationIdentity identity;
    identity.signing_status = c.status;
    identity.team_identifier = c.team;
    identity.signer_name = c.signer;
    EXPECT_EQ(signer_text(identity), c.text);
  }
}

// By default the flow is trusted and signed by a team, so a test passes a status or team only
// where it matters.
core::NetworkFlow flow_of(std::string stable_id, std::optional<std::string> path,
                          SigningStatus status = SigningStatus::kTrusted,
                          std::optional<std::string> team = "ABCDE12345") {
  core::NetworkFlow flow;
  core::ApplicationIdentity app;
  app.stable_id = std::move(stable_id);
  app.executable_path = std::move(path);
  app.signing_status = status;
  app.team_identifier = std::move(team);
  flow.application = app;
  return flow;
}

// Evidence keeps the order given, which matters for the case where one key appears twice.
core::SecurityFinding finding_of(std::optional<std::string> application_id,
                                 std::vector<std::pair<std::string, std::string>> evidence = {}) {
  core::SecurityFinding finding;
  finding.rule_id = "R";
  finding.application_id = std::move(application_id);
  for (auto& [key, value] : evidence) {
    finding.evidence.push_back(
        core::FindingEvidence{key, value, EvidenceQuality::kExact, "host_inventory"});
  }
  // Earlier values are always replaced.
  finding.blockable_executable_path = "/stale";
  // If attach_trust_subjects left the field alone for a refused subject, this value would show up
  // in the comparison.
  finding.trust_subject = core::TrustSubject{"/stale", "stale"};
  return finding;
}

// The three flows of "bundle:a" cover both halves of the walk: the second replaces the first
// because it is older, and the third, older still, has no path and so changes nothing.
TEST(AttachBlockablePaths, ApplicationPathThenEvidence) {
  // Newest first: the oldest flow naming a path wins.
  const std::vector<core::NetworkFlow> flows = {
      flow_of("bundle:a", "/Applications/New.app/Contents/MacOS/A"),
      flow_of("bundle:a", "/Applications/Old.app/Contents/MacOS/A"),
      flow_of("bundle:a", std::nullopt),
      flow_of("bundle:sys", "/usr/bin/curl"),
  };
  struct Case {
    const char* name;
    core::SecurityFinding finding;
    std::optional<std::string> path;
  };
  // In the system program case the evidence holds a path that could be blocked, yet the result is
  // empty: once the flows give a path, evidence is not a second chance.
  const std::vector<Case> cases = {
      {"oldest path of the application", finding_of("bundle:a"),
       "/Applications/Old.app/Contents/MacOS/A"},
      {"system program, evidence not consulted",
       finding_of("bundle:sys",
                  {{"process.executable_path", "/Applications/X.app/Contents/MacOS/X"}}),
       std::nullopt},
      {"unknown application falls back to evidence",
       finding_of("bundle:gone",
                  {{"application.executable_path", "/Applications/X.app/Contents/MacOS/X"}}),
       "/Applications/X.app/Contents/MacOS/X"},
      {"process before launch item",
       finding_of(std::nullopt, {{"launch_item.program_path", "/Users/a/agent"},
                                 {"process.executable_path", "/opt/p"}}),
       "/opt/p"},
      {"first of a key",
       finding_of(std::nullopt,
                  {{"launch_item.program_path", "/a"}, {"launch_item.program_path", "/b"}}),
       "/a"},
      {"refused evidence path",
       finding_of(std::nullopt, {{"process.executable_path", "/sbin/launchd"}}), std::nullopt},
      {"nothing", finding_of(std::nullopt), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh one-element vector for each case, because the function changes findings in place and
    // `cases` is const.
    std::vector<core::SecurityFinding> findings = {c.finding};
    attach_blockable_paths(findings, risk::risk_flow_refs(flows));
    EXPECT_EQ(findings[0].blockable_executable_path, c.path);
  }
}

// Unlike the blockable path, the oldest identity counts here even without a path. For "bundle:c"
// the newer flow's path is therefore ignored, and the subject comes from evidence or stays empty.
TEST(AttachTrustSubjects, ApplicationIdentityThenEvidence) {
  const std::vector<core::NetworkFlow> flows = {
      flow_of("bundle:a", "/Applications/A.app/Contents/MacOS/A"),
      flow_of("bundle:b", "/Applications/B.app/Contents/MacOS/B", SigningStatus::kInvalid),
      // Newer flow with a path, older (last) without: the older identity decides.
      flow_of("bundle:c", "/Applications/C.app/Contents/MacOS/C"),
      flow_of("bundle:c", std::nullopt),
      flow_of("bundle:d", "/Applications/D.app/Contents/MacOS/D", SigningStatus::kTrusted,
              std::nullopt),
  };
  using Subject = std::optional<core::TrustSubject>;
  struct Case {
    const char* name;
    core::SecurityFinding finding;
    Subject subject;
  };
  // The evidence cases also fix the signer rules: a missing or "unavailable" signer becomes
  // "unknown", other text such as "ad_hoc" passes unchanged, and anything starting with "invalid"
  // drops the whole subject.
  const std::vector<Case> cases = {
      {"team signed application", finding_of("bundle:a"),
       core::TrustSubject{"/Applications/A.app/Contents/MacOS/A", "team_signed:ABCDE12345"}},
      {"signed without team or name", finding_of("bundle:d"),
       core::TrustSubject{"/Applications/D.app/Contents/MacOS/D", "signed"}},
      {"invalid application", finding_of("bundle:b"), std::nullopt},
      {"oldest identity has no path: evidence",
       finding_of("bundle:c",
                  {{"process.executable_path", "/opt/c"}, {"process.signature", "ad_hoc"}}),
       core::TrustSubject{"/opt/c", "ad_hoc"}},
      {"oldest identity has no path, no evidence", finding_of("bundle:c"), std::nullopt},
      {"no signer evidence", finding_of(std::nullopt, {{"process.executable_path", "/opt/p"}}),
       core::TrustSubject{"/opt/p", "unknown"}},
      {"signer unavailable",
       finding_of(std::nullopt, {{"launch_item.program_path", "/opt/l"},
                                 {"launch_item.program_signature", "unavailable"}}),
       core::TrustSubject{"/opt/l", "unknown"}},
      {"signer of the matching pair only",
       finding_of(std::nullopt,
                  {{"process.signature", "platform"}, {"launch_item.program_path", "/opt/l"}}),
       core::TrustSubject{"/opt/l", "unknown"}},
      {"invalid signer evidence",
       finding_of(std::nullopt,
                  {{"process.executable_path", "/opt/p"}, {"process.signature", "invalid:bad"}}),
       std::nullopt},
      {"drive path",
       finding_of(std::nullopt, {{"application.executable_path", "C:\\Tools\\x.exe"},
                                 {"application.current_signature", "unsigned"}}),
       core::TrustSubject{"C:\\Tools\\x.exe", "unsigned"}},
      {"relative path", finding_of(std::nullopt, {{"process.executable_path", "tools/x"}}),
       std::nullopt},
      {"too short for a drive path",
       finding_of(std::nullopt, {{"process.executable_path", "C:\\"}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::SecurityFinding> findings = {c.finding};
    attach_trust_subjects(findings, risk::risk_flow_refs(flows));
    // Compares path and signer together, or checks that both are absent.
    EXPECT_EQ(findings[0].trust_subject, c.subject);
  }
}

// Sixty known identifiers with times 0 to 59 and one without a time go in. The limit of 50 keeps
// times 59 down to 10, which are "id-159" down to "id-110".
TEST(MostRecentStored, NewestFiftyKnownIds) {
  std::vector<std::string> ids;
  std::unordered_map<std::string, int64_t> times;
  for (int i = 0; i < 60; ++i) {
    // Starting at 100 gives every identifier three digits, so byte order and number order agree.
    ids.push_back("id-" + std::to_string(100 + i));
    times[ids.back()] = i;
  }
  // Has no entry in `times`, so it must be dropped rather than treated as oldest or newest.
  ids.push_back("unknown");
  const std::vector<std::string> result = most_recent_stored(ids, times);
  ASSERT_EQ(result.size(), 50u);
  EXPECT_EQ(result.front(), "id-159");
  EXPECT_EQ(result.back(), "id-110");

  // Equal times: greater byte string first.
  const std::vector<std::string> tie =
      most_recent_stored({"a", "b", "B"}, {{"a", 5}, {"b", 5}, {"B", 5}});
  // In bytes "b" is 0x62, "a" is 0x61 and "B" is 0x42, so the capital letter comes last.
  EXPECT_EQ(tie, (std::vector<std::string>{"b", "a", "B"}));
}

}  // namespace
}  // namespace velk::api
