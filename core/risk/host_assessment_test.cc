/*
 * Runs the pure functions of the host assessment over tables of inputs and expected results, one
 * test for each function or closely tied pair. Signatures and program facts come from small
 * helpers, so a row holds only what differs from its neighbours. Most loops print the row's name
 * or path on failure. The tests share no state and may run in any order.
 */
#include "core/risk/host_assessment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/risk/host_rule_test_util.h"

namespace velk::risk {
namespace {

using core::SigningStatus;
using testing::ad_hoc_sig;
using testing::program;
using testing::sig;
using testing::team_sig;
using testing::unsigned_sig;

// The status word and the team suffix are independent: a team is appended even to an unsigned,
// invalid or unknown signature. Each row is checked twice, once directly and once through the
// evidence item, so the two text forms cannot drift apart.
TEST(HostAssessment, SignatureText) {
  struct Case {
    core::CodeSignature signature;
    std::string text;
  };
  // For a trusted status the third argument of sig is looked at before the team: with the flag and
  // a team the text is "platform:ABCDE12345", not "team_signed:ABCDE12345". Only a trusted
  // signature with neither flag nor team becomes "ad_hoc".
  const Case cases[] = {
      {sig(SigningStatus::kUnknown), "unknown"},
      {sig(SigningStatus::kUnsigned), "unsigned"},
      {sig(SigningStatus::kInvalid), "invalid"},
      {sig(SigningStatus::kInvalid, "ABCDE12345"), "invalid:ABCDE12345"},
      {sig(SigningStatus::kUnsigned, "ABCDE12345"), "unsigned:ABCDE12345"},
      {sig(SigningStatus::kTrusted, std::nullopt, true), "platform"},
      {sig(SigningStatus::kTrusted, "ABCDE12345", true), "platform:ABCDE12345"},
      {sig(SigningStatus::kTrusted), "ad_hoc"},
      {sig(SigningStatus::kTrusted, "ABCDE12345"), "team_signed:ABCDE12345"},
      {sig(SigningStatus::kUnknown, "ABCDE12345"), "unknown:ABCDE12345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signature_text(c.signature), c.text);
    const core::FindingEvidence item = risk_signature_state("process.signature", c.signature);
    EXPECT_EQ(item.value, c.text);
    EXPECT_EQ(item.quality, core::EvidenceQuality::kExact);
    EXPECT_EQ(item.source, "host_inventory");
  }
  // A missing record differs from a record with unknown status: the latter reads "unknown" with
  // exact quality, the former "unavailable" with unavailable quality.
  const core::FindingEvidence none = risk_signature_state("k", std::nullopt);
  EXPECT_EQ(none.value, "unavailable");
  EXPECT_EQ(none.quality, core::EvidenceQuality::kUnavailable);
}

TEST(HostAssessment, SystemLocation) {
  // The prefixes end in a slash, so "/usr" itself does not match while "/usr/bin/tool" does.
  // "/usr/local/" has to be excluded although it also starts with "/usr/", and "/system/x" fails
  // because case counts here, unlike in the user-writable test below.
  const std::pair<std::string_view, bool> cases[] = {
      {"/usr/bin/tool", true},
      {"/usr/local/bin/tool", false},
      {"/usr/local/", false},
      {"/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder", true},
      {"/system/x", false},
      {"/bin/sh", true},
      {"/sbin/launchd", true},
      {"/Library/Apple/System/x", true},
      {"/Library/Application Support/x", false},
      {"/usr", false},
      {"/Applications/X.app/Contents/MacOS/X", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(path_is_system_location(path), expected) << path;
  }
}

TEST(HostAssessment, UserWritableLocation) {
  // The folder name counts only after the user's name: in "/users/alice/Library/LaunchAgents/x" it
  // is the third component, while "/Users/Library/x" has it in the user's place. The components
  // "." and ".." begin with a dot but are not hidden names, whereas ".hidden" and a final ".x"
  // are. "/tmp" without anything below it does not match.
  const std::pair<std::string_view, bool> cases[] = {
      {"/Users/Shared/x", true},
      {"/users/alice/Library/LaunchAgents/x", true},
      {"/Users/alice/Downloads/x", true},
      {"/USERS/ALICE/DOWNLOADS/x", true},
      {"/private/var/folders/ab/x", true},
      {"/var/folders/ab/x", true},
      {"/tmp/x", true},
      {"/private/tmp/x", true},
      {"/opt/.hidden/x", true},
      {"/opt/tool/.x", true},
      {"/opt/./tool", false},
      {"/opt/../tool", false},
      {"/Users/alice/Applications/x", false},
      {"/Users/alice", false},
      {"/Users/alice/", false},
      {"/Users/Library/x", false},  // "Library" is the user's name here
      {"/Applications/X.app/Contents/MacOS/X", false},
      {"/tmp", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(path_is_user_writable_location(path), expected) << path;
  }
}

TEST(HostAssessment, ExecutableRisk) {
  // The one trusted team; OTHER00001 in the rows below stands for a valid team outside the set.
  const TrustedTeamIds trusted{"TRUSTED001"};
  struct Case {
    std::string name;
    core::ExecutableFacts facts;
    std::optional<ExecutableRisk> risk;
  };
  // The expected pair is user_writable, then untrusted_signature; nullopt means not reported,
  // which is different from a risk with both flags false. Trust in a team needs a valid signature:
  // TRUSTED001 with an invalid status is still reported, while validly signed it is passed over
  // even in /tmp. A platform signature has no such exemption and is reported from /tmp.
  const Case cases[] = {
      {"no signature, ordinary place", program("/Applications/X"), std::nullopt},
      {"no signature, user-writable", program("/tmp/x"), ExecutableRisk{true, false}},
      {"unknown verdict, ordinary", program("/Applications/X", sig(SigningStatus::kUnknown)),
       std::nullopt},
      {"unknown verdict, downloads", program("/Users/a/Downloads/x", sig(SigningStatus::kUnknown)),
       ExecutableRisk{true, false}},
      {"unsigned in /Applications", program("/Applications/X", unsigned_sig()),
       ExecutableRisk{false, true}},
      {"invalid in /tmp", program("/tmp/x", sig(SigningStatus::kInvalid)),
       ExecutableRisk{true, true}},
      {"invalid of a trusted team",
       program("/Applications/X", sig(SigningStatus::kInvalid, "TRUSTED001")),
       ExecutableRisk{false, true}},
      {"trusted team even in /tmp", program("/tmp/x", team_sig("TRUSTED001")), std::nullopt},
      {"ad hoc in /Applications", program("/Applications/X", ad_hoc_sig()),
       ExecutableRisk{false, true}},
      {"platform in /Applications",
       program("/Applications/X", sig(SigningStatus::kTrusted, std::nullopt, true)), std::nullopt},
      {"platform in /tmp", program("/tmp/x", sig(SigningStatus::kTrusted, std::nullopt, true)),
       ExecutableRisk{true, false}},
      {"other team in /Applications", program("/Applications/X", team_sig("OTHER00001")),
       std::nullopt},
      {"other team in hidden folder", program("/opt/.x/y", team_sig("OTHER00001")),
       ExecutableRisk{true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_executable_risk(c.facts, trusted), c.risk) << c.name;
  }
}

TEST(HostAssessment, LaunchItemChanged) {
  // The identifier is fixed, so any difference between two items comes from the program alone.
  const auto item = [](std::optional<core::ExecutableFacts> prog) {
    core::LaunchItem i;
    i.identifier = "com.example.agent";
    i.program = std::move(prog);
    return i;
  };
  const core::LaunchItem base = item(program("/opt/a", team_sig("TEAM000001")));
  // Copies the base item and alters only what must not count. The program path and the team
  // identifier stay equal, so the expected answer is false even with the signing status changed to
  // unknown.
  core::LaunchItem relabelled = base;
  relabelled.label = "other";
  relabelled.keep_alive = true;
  relabelled.start_interval_seconds = 60;
  relabelled.program->signature->signing_identifier = "changed";
  relabelled.program->signature->status = SigningStatus::kUnknown;
  struct Case {
    std::string name;
    core::LaunchItem previous, current;
    bool changed;
  };
  // A missing signature and a signature without a team both count as having no team. So going from
  // TEAM000001 to ad hoc or to no signature is a change, but going from no signature to unsigned
  // is not.
  const Case cases[] = {
      {"same", base, base, false},
      {"label, flags, signing id, status only", base, relabelled, false},
      {"path moved", base, item(program("/opt/b", team_sig("TEAM000001"))), true},
      {"team changed", base, item(program("/opt/a", team_sig("TEAM000002"))), true},
      {"team removed", base, item(program("/opt/a", ad_hoc_sig())), true},
      {"signature removed", base, item(program("/opt/a")), true},
      {"program removed", base, item(std::nullopt), true},
      {"both without program", item(std::nullopt), item(std::nullopt), false},
      {"both without team", item(program("/opt/a")), item(program("/opt/a", unsigned_sig())),
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launch_item_changed(c.previous, c.current), c.changed) << c.name;
}

TEST(HostAssessment, LaunchItemEvidence) {
  core::LaunchItem item;
  item.kind = core::LaunchItemKind::kDaemon;
  item.identifier = "/Library/LaunchDaemons/x.plist";
  const core::ExecutableFacts prog = program("/opt/x");
  // The user-writable flag is passed in by the caller. The comparison below is on a vector, so it
  // fixes the order of the items as well as their text.
  auto evidence = launch_item_evidence(item, "added", prog, false);
  EXPECT_EQ(
      testing::evidence_lines(evidence),
      (std::vector<std::string>{
          "launch_item.identifier=/Library/LaunchDaemons/x.plist", "launch_item.kind=daemon",
          "launch_item.change=added", "launch_item.program_path=/opt/x",
          "launch_item.program_user_writable=false", "launch_item.program_signature=unavailable"}));
  // Index 5 is the signature item, the last one while the item has no label.
  EXPECT_EQ(evidence[5].quality, core::EvidenceQuality::kUnavailable);
  for (const auto& e : evidence) EXPECT_EQ(e.source, "host_inventory");

  item.kind = core::LaunchItemKind::kLoginItem;
  item.label = "com.example.x";
  // The item is reused with a label, which adds a seventh entry at the end; the identifier from
  // the first half stays.
  evidence = launch_item_evidence(item, "modified", program("/tmp/x", unsigned_sig()), true);
  EXPECT_EQ(testing::evidence_lines(evidence),
            (std::vector<std::string>{
                "launch_item.identifier=/Library/LaunchDaemons/x.plist",
                "launch_item.kind=login_item", "launch_item.change=modified",
                "launch_item.program_path=/tmp/x", "launch_item.program_user_writable=true",
                "launch_item.program_signature=unsigned", "launch_item.label=com.example.x"}));
}

}  // namespace
}  // namespace velk::risk
