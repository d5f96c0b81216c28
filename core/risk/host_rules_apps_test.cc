/*
 * Exercises four host rules by building small inventories in memory, running one rule over them
 * through RuleHarness and comparing the matches field by field. Three of the rules judge running
 * processes by name, claimed identity, location, quarantine state and entitlements. The fourth
 * compares an installed application's signature with that of an earlier inventory, so its tests
 * also pass a baseline. Most tests are tables in which each row states the input and the expected
 * result, and a shared loop checks subject, evidence, confidence and severity. An empty expected
 * string in a row stands for no match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/risk/host_rule_test_util.h"
#include "core/risk/host_rules.h"

namespace velk::risk {
namespace {

using core::SigningStatus;
using testing::ad_hoc_sig;
using testing::evidence_item;
using testing::evidence_lines;
using testing::inventory;
using testing::program;
using testing::RuleHarness;
using testing::sig;
using testing::subjects;
using testing::team_sig;
using testing::unsigned_sig;
using Processes = std::vector<core::ProcessRecord>;
using Apps = std::vector<core::InstalledApplication>;

// Every record gets the same process id, so two processes in one inventory are told apart by their
// other fields. The bundle id is left unset unless a case is about a claimed identity.
core::ProcessRecord proc(std::string name, std::optional<core::ExecutableFacts> exe,
                         std::optional<std::string> bundle_id = std::nullopt) {
  core::ProcessRecord p;
  p.process_id = 100;
  p.name = std::move(name);
  p.executable = std::move(exe);
  p.bundle_id = std::move(bundle_id);
  return p;
}

// Takes the signature by value and returns the changed copy, so a helper's result can be wrapped
// directly inside a table row.
core::CodeSignature with_signing_id(core::CodeSignature s, std::string id) {
  s.signing_identifier = std::move(id);
  return s;
}

// Covers two ways to match: a system program's name outside its usual place, and a com.apple.
// identity claimed by a program whose signature does not back it. The first evidence line tells
// which one fired: process.name for the first, process.claimed_identity for the second.
TEST(AppMasqRule, Cases) {
  const auto rule = app_masq_rule();
  const RuleHarness harness;
  // The third argument sets the platform flag, here beside an invalid verdict. The flag must not
  // excuse the program unless the verdict is also kTrusted, and the table holds both combinations.
  const core::CodeSignature platform_invalid = sig(SigningStatus::kInvalid, std::nullopt, true);
  struct Case {
    std::string name;
    // Kept as a whole record because the loop reads the expected subject and path back from it.
    core::ProcessRecord process;
    std::string first_evidence;  // empty: no match
  };
  // The rows also fix which test goes first. An unsigned or ad hoc program that claims a
  // com.apple. id is reported for the claim, and the bundle id is taken before the signing id:
  // with com.apple.a and com.apple.b present, the evidence names com.apple.a. A team-signed or
  // unknown verdict is not enough for the claim test, so such a program is judged by name alone:
  // Safari passes, while Dock in /opt is reported as process.name=Dock.
  const Case cases[] = {
      {"Finder in Downloads, invalid with platform flag",
       proc("Finder", program("/Users/alice/Downloads/Finder", platform_invalid)),
       "process.name=Finder"},
      {"Finder in Downloads, unsigned",
       proc("Finder", program("/Users/alice/Downloads/Finder", unsigned_sig())),
       "process.name=Finder"},
      {"Finder in Downloads, trusted team",
       proc("Finder", program("/Users/alice/Downloads/Finder", team_sig("OTHER00001"))),
       "process.name=Finder"},
      {"Finder in Downloads, no signature",
       proc("Finder", program("/Users/alice/Downloads/Finder")), "process.name=Finder"},
      {"Finder, trusted platform binary",
       proc("Finder", program("/Users/alice/Downloads/Finder",
                              sig(SigningStatus::kTrusted, std::nullopt, true))),
       ""},
      {"Finder in its system place",
       proc("Finder", program("/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder",
                              unsigned_sig())),
       ""},
      {"lower-case name", proc("finder", program("/Users/alice/Downloads/finder", unsigned_sig())),
       ""},
      {"unsigned claiming an Apple bundle",
       proc("Safari", program("/Applications/Safari.app/x", unsigned_sig()), "com.apple.Safari"),
       "process.claimed_identity=com.apple.Safari"},
      {"ad hoc claiming an Apple signing id",
       proc("helper", program("/opt/helper", with_signing_id(ad_hoc_sig(), "com.apple.helper"))),
       "process.claimed_identity=com.apple.helper"},
      {"bundle id wins over signing id",
       proc("x", program("/opt/x", with_signing_id(unsigned_sig(), "com.apple.b")), "com.apple.a"),
       "process.claimed_identity=com.apple.a"},
      {"team-signed claim goes to the name test",
       proc("Safari", program("/Applications/Safari.app/x", team_sig("OTHER00001")),
            "com.apple.Safari"),
       ""},
      {"team-signed claim with a system name",
       proc("Dock", program("/opt/Dock", team_sig("OTHER00001")), "com.apple.dock"),
       "process.name=Dock"},
      {"unknown verdict claim goes to the name test",
       proc("Safari", program("/opt/s", sig(SigningStatus::kUnknown)), "com.apple.Safari"), ""},
      {"claim without signature record is not read",
       proc("Safari", program("/opt/s"), "com.apple.Safari"), ""},
      {"prefix is case-sensitive", proc("x", program("/opt/x", unsigned_sig()), "COM.apple.x"), ""},
      {"no executable", proc("Finder", std::nullopt), ""},
  };
  for (const Case& c : cases) {
    const auto matches = harness.run(*rule, inventory(Processes{c.process}));
    // Must come before the reads below: the row without an executable expects no match, so leaving
    // here keeps the loop from dereferencing its empty optional.
    if (c.first_evidence.empty()) {
      EXPECT_TRUE(matches.empty()) << c.name;
      continue;
    }
    // ASSERT rather than EXPECT, because the following lines index matches[0] and would read past
    // the end of an empty vector.
    ASSERT_EQ(matches.size(), 1u) << c.name;
    EXPECT_EQ(matches[0].subject, c.process.executable->path);
    const auto lines = evidence_lines(matches[0].evidence);
    // The evidence has three entries in a fixed order: the reason, the path, the signature. This
    // holds even for the row that has no signature record.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], c.first_evidence) << c.name;
    EXPECT_EQ(lines[1], "process.executable_path=" + c.process.executable->path);
    // Only the key is compared, since the signature text differs from row to row. The next test
    // pins the full text for the invalid case.
    EXPECT_EQ(matches[0].evidence[2].key, "process.signature");
    EXPECT_FLOAT_EQ(matches[0].confidence, 0.8f);
    EXPECT_EQ(matches[0].severity, core::Severity::kHigh);
  }
}

// Repeats one row of the table to pin the complete evidence. The signature must read "invalid", so
// the platform flag does not show up in the text either.
TEST(AppMasqRule, InvalidSignatureWithPlatformFlagIsStillReported) {
  const auto matches = RuleHarness().run(
      *app_masq_rule(), inventory(Processes{proc(
                            "Finder", program("/Users/alice/Downloads/Finder",
                                              sig(SigningStatus::kInvalid, std::nullopt, true)))}));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{"process.name=Finder",
                                      "process.executable_path=/Users/alice/Downloads/Finder",
                                      "process.signature=invalid"}));
}

// Both records share the path /tmp/tool, which makes them two processes of one executable. Running
// the pair in both orders shows that position decides: harmless first gives no match, risky first
// gives exactly one.
TEST(ProcessRuleFrame, OnlyTheFirstProcessOfAnExecutableIsJudged) {
  // The first process of each path is harmless for all three rules; the second would match.
  core::ProcessRecord harmless = proc("tool", program("/tmp/tool", team_sig("OTHER00001")));
  harmless.executable->quarantined = false;
  // Unsigned, holding a risky entitlement, in /tmp and not quarantined, under the name Finder:
  // together these satisfy the masquerade, quarantine and entitlement rules, so one record serves
  // the whole loop.
  core::CodeSignature bad = unsigned_sig();
  bad.entitlement_keys = {"com.apple.security.cs.disable-library-validation"};
  core::ProcessRecord risky = proc("Finder", program("/tmp/tool", bad));
  risky.executable->quarantined = false;
  // The rules are bound by const reference because elements of an initializer list cannot be moved
  // out, and a unique_ptr cannot be copied.
  for (const auto& rule : {app_masq_rule(), app_quar_rule(), app_ent_rule()}) {
    EXPECT_TRUE(RuleHarness().run(*rule, inventory(Processes{harmless, risky})).empty())
        << rule->id();
    // Guards against an empty result above for the wrong reason: it proves that each rule does
    // report the risky record when that one comes first.
    EXPECT_EQ(RuleHarness().run(*rule, inventory(Processes{risky, harmless})).size(), 1u)
        << rule->id();
  }
}

// A match needs three things at once: a user-writable location, an unsigned, ad hoc or invalid
// signature, and a quarantine flag known to be false. Each row that expects no match breaks one of
// them.
TEST(AppQuarRule, Cases) {
  const auto rule = app_quar_rule();
  struct Case {
    std::string name;
    core::ExecutableFacts exe;
    // Three states matter. Only a known false matches; std::nullopt means the flag could not be
    // told and must not be read as "not quarantined".
    std::optional<bool> quarantined;
    bool matches;
  };
  const Case cases[] = {
      {"ad hoc in /tmp, not quarantined", program("/tmp/x", ad_hoc_sig()), false, true},
      {"unsigned in Downloads", program("/Users/a/Downloads/x", unsigned_sig()), false, true},
      {"invalid in hidden folder", program("/opt/.x/y", sig(SigningStatus::kInvalid)), false, true},
      {"quarantined", program("/tmp/x", ad_hoc_sig()), true, false},
      {"quarantine unknown", program("/tmp/x", ad_hoc_sig()), std::nullopt, false},
      {"not user-writable", program("/Applications/X", ad_hoc_sig()), false, false},
      {"team signed", program("/tmp/x", team_sig("OTHER00001")), false, false},
      {"platform", program("/tmp/x", sig(SigningStatus::kTrusted, std::nullopt, true)), false,
       false},
      {"unknown verdict", program("/tmp/x", sig(SigningStatus::kUnknown)), false, false},
      {"no signature record", program("/tmp/x"), false, false},
  };
  // Copies the row, since the quarantine flag is written into the executable before the run and
  // the table itself is const.
  for (Case c : cases) {
    c.exe.quarantined = c.quarantined;
    const auto matches = RuleHarness().run(*rule, inventory(Processes{proc("x", c.exe)}));
    ASSERT_EQ(matches.size(), c.matches ? 1u : 0u) << c.name;
    if (!c.matches) continue;
    const auto lines = evidence_lines(matches[0].evidence);
    EXPECT_EQ(lines[0], "process.executable_path=" + c.exe.path);
    EXPECT_EQ(lines[1], "process.executable_quarantined=false");
    EXPECT_EQ(matches[0].evidence[2].key, "process.signature");
    EXPECT_FLOAT_EQ(matches[0].confidence, 0.7f);
    EXPECT_EQ(matches[0].severity, core::Severity::kHigh);
  }
}

// Needs an unsigned, ad hoc or invalid signature together with at least one risky entitlement. The
// same entitlement under a team signature or an unknown verdict gives no match.
TEST(AppEntRule, Cases) {
  const auto rule = app_ent_rule();
  const auto entitled = [](core::CodeSignature s, std::vector<std::string> keys) {
    s.entitlement_keys = std::move(keys);
    return s;
  };
  const std::string dlv = "com.apple.security.cs.disable-library-validation";
  const std::string dyld = "com.apple.security.cs.allow-dyld-environment-variables";
  const std::string mem = "com.apple.security.cs.allow-unsigned-executable-memory";
  struct Case {
    std::string name;
    core::CodeSignature signature;
    std::string risky;  // empty: no match
  };
  // The expected value lists the risky keys alone, joined by commas in the order of the signature.
  // With allow-jit and dlv, allow-jit is dropped and dlv remains. The "order kept" row gives mem,
  // dyld, dlv, which is not alphabetical, so a sorted result would fail.
  const Case cases[] = {
      {"unsigned with jit and dlv",
       entitled(unsigned_sig(), {"com.apple.security.cs.allow-jit", dlv}), dlv},
      {"order kept", entitled(ad_hoc_sig(), {mem, dyld, dlv}), mem + "," + dyld + "," + dlv},
      {"invalid", entitled(sig(SigningStatus::kInvalid), {dyld}), dyld},
      {"team signed", entitled(team_sig("OTHER00001"), {dlv}), ""},
      {"unknown verdict", entitled(sig(SigningStatus::kUnknown), {dlv}), ""},
      {"nothing risky", entitled(unsigned_sig(), {"com.apple.security.cs.allow-jit"}), ""},
  };
  for (const Case& c : cases) {
    // The location does not matter.
    const auto matches = RuleHarness().run(
        *rule, inventory(Processes{proc("x", program("/Applications/X", c.signature))}));
    ASSERT_EQ(matches.size(), c.risky.empty() ? 0u : 1u) << c.name;
    if (c.risky.empty()) continue;
    // Looked up by key and dereferenced without a check, so a missing entry would crash the test
    // rather than fail it softly. The keys on either side are checked by position.
    EXPECT_EQ(evidence_item(matches[0].evidence, "process.risky_entitlements")->value, c.risky);
    EXPECT_EQ(matches[0].evidence[0].key, "process.executable_path");
    EXPECT_EQ(matches[0].evidence[2].key, "process.signature");
    EXPECT_FLOAT_EQ(matches[0].confidence, 0.5f);
    EXPECT_EQ(matches[0].severity, core::Severity::kMedium);
  }
}

// The bundle path is the same for every application built here, which is what lets a before and an
// after record be taken as one application.
core::InstalledApplication app(std::optional<core::CodeSignature> s,
                               std::optional<std::string> bundle_id = std::nullopt) {
  core::InstalledApplication a;
  a.bundle_path = "/Applications/Tool.app";
  a.bundle_id = std::move(bundle_id);
  a.signature = std::move(s);
  return a;
}

// Walks through the signature changes between two inventories. A change counts when something the
// earlier signature vouched for is lost or replaced; a value that merely appears, or a record
// missing on either side, does not count.
TEST(AppSign002Rule, Changes) {
  const auto rule = app_sign_rule();
  struct Case {
    std::string name;
    // std::nullopt is an application with no signature record at all, which differs from
    // unsigned_sig(), a record that says unsigned.
    std::optional<core::CodeSignature> before, after;
    std::string change;  // empty: no match
    // Defaults for the ordinary change. Only the row in which the signature became invalid
    // overrides them, with kCritical and 0.85.
    core::Severity severity = core::Severity::kHigh;
    float confidence = 0.7f;
  };
  const Case cases[] = {
      {"now invalid", team_sig("TEAM000001"), sig(SigningStatus::kInvalid, "TEAM000001"),
       "signature_invalidated", core::Severity::kCritical, 0.85f},
      {"now unsigned", team_sig("TEAM000001"), unsigned_sig(), "signature_removed"},
      {"team dropped", team_sig("TEAM000001"), ad_hoc_sig(), "signature_removed"},
      {"team changed", team_sig("TEAM000001"), team_sig("TEAM000002"), "team_identifier_changed"},
      {"signing id changed", with_signing_id(team_sig("TEAM000001"), "a"),
       with_signing_id(team_sig("TEAM000001"), "b"), "signing_identifier_changed"},
      {"ad hoc signing id changed", with_signing_id(ad_hoc_sig(), "a"),
       with_signing_id(ad_hoc_sig(), "b"), "signing_identifier_changed"},
      {"signing id appeared", team_sig("TEAM000001"), with_signing_id(team_sig("TEAM000001"), "b"),
       ""},
      {"unchanged", team_sig("TEAM000001"), team_sig("TEAM000001"), ""},
      {"previously unsigned, now invalid", unsigned_sig(), sig(SigningStatus::kInvalid), ""},
      {"now without signature record", team_sig("TEAM000001"), std::nullopt, ""},
      {"previously without signature record", std::nullopt, sig(SigningStatus::kInvalid), ""},
      {"trusted to unknown, same team", team_sig("TEAM000001"),
       sig(SigningStatus::kUnknown, "TEAM000001"), ""},
  };
  for (const Case& c : cases) {
    // Named rather than passed as a temporary because run takes its address. The earlier
    // application has no bundle id while the later one has, so the matching rows also show that a
    // new bundle id does not break the pairing.
    const core::HostInventory before = inventory(Apps{app(c.before)});
    const auto matches =
        RuleHarness().run(*rule, inventory(Apps{app(c.after, "com.example.tool")}), &before);
    ASSERT_EQ(matches.size(), c.change.empty() ? 0u : 1u) << c.name;
    if (c.change.empty()) continue;
    EXPECT_EQ(matches[0].subject, "/Applications/Tool.app");
    EXPECT_EQ(evidence_item(matches[0].evidence, "application.signature_change")->value, c.change)
        << c.name;
    EXPECT_EQ(matches[0].severity, c.severity) << c.name;
    EXPECT_FLOAT_EQ(matches[0].confidence, c.confidence) << c.name;
  }
}

// Runs one invalid application against three baselines: none, one that holds a different bundle
// path, and one that holds the same path with a valid team signature. Only the last gives a match,
// since the others offer no earlier signature to compare.
TEST(AppSign002Rule, EvidenceAndBaseline) {
  const auto rule = app_sign_rule();
  const core::HostInventory current =
      inventory(Apps{app(sig(SigningStatus::kInvalid, "TEAM000001"))});
  EXPECT_TRUE(RuleHarness().run(*rule, current).empty()) << "first application inventory";
  core::InstalledApplication elsewhere = app(team_sig("TEAM000001"));
  elsewhere.bundle_path = "/Applications/Other.app";
  const core::HostInventory other = inventory(Apps{elsewhere});
  EXPECT_TRUE(RuleHarness().run(*rule, current, &other).empty()) << "new application";

  const core::HostInventory before = inventory(Apps{app(team_sig("TEAM000001"))});
  const auto matches = RuleHarness().run(*rule, current, &before);
  ASSERT_EQ(matches.size(), 1u);
  // Both signatures are written as state and team, so the reader of a match sees that the team
  // stayed TEAM000001 and only the verdict changed.
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{"application.bundle_path=/Applications/Tool.app",
                                      "application.signature_change=signature_invalidated",
                                      "application.previous_signature=team_signed:TEAM000001",
                                      "application.current_signature=invalid:TEAM000001"}));
}

}  // namespace
}  // namespace velk::risk
