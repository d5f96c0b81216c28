/*
 * Checks which flows the two application rules keep, how they group them, and the exact ids,
 * severities and evidence that result. Flows come from FlowBuilder, whose defaults carry every
 * capability and a trusted program, so a test changes only the property it is about. They go
 * through evaluate() as a plain vector, while the path classifier is also tested directly with a
 * table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/risk/flow_rule_test_util.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

using testing::evidence_value;
using testing::FlowBuilder;
using S = core::SigningStatus;
using P = core::Platform;

// The flows of a case share the builder's default program, so a case can give at most one finding.
// The mixed cases show that one invalid signature decides severity and value for the group.
TEST(AppSignRule, GroupsByProgram) {
  struct Case {
    const char* name;
    std::vector<S> statuses;  // one flow each, all of the same program
    bool finding;
    core::Severity severity;
    std::string value;
    // Counts the unsigned and invalid flows only: trusted, invalid and unknown together give 1.
    uint64_t flow_count;
  };
  // Cases that expect no finding leave severity, value and count as fillers, since the loop moves
  // on before reading them.
  const std::vector<Case> cases = {
      {"unsigned", {S::kUnsigned}, true, core::Severity::kHigh, "unsigned", 1},
      {"unsigned and invalid",
       {S::kUnsigned, S::kInvalid},
       true,
       core::Severity::kCritical,
       "invalid",
       2},
      {"trusted flows are not named",
       {S::kTrusted, S::kInvalid, S::kUnknown},
       true,
       core::Severity::kCritical,
       "invalid",
       1},
      {"unknown only", {S::kUnknown, S::kUnknown}, false, {}, "", 0},
      {"trusted only", {S::kTrusted}, false, {}, "", 0},
  };
  const AppSignRule rule;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::NetworkFlow> flows;
    // The index doubles as the builder's number, which gives each flow its own id and start time.
    for (size_t i = 0; i < c.statuses.size(); ++i)
      flows.push_back(FlowBuilder(i).signing(c.statuses[i]));
    const auto findings = rule.evaluate(flows);
    if (!c.finding) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    // An ASSERT, because findings[0] is read next and must exist.
    ASSERT_EQ(findings.size(), 1u);
    const core::SecurityFinding& f = findings[0];
    EXPECT_EQ(f.id, "APP-SIGN-001|bundle:com.example.tool");
    EXPECT_EQ(f.severity, c.severity);
    EXPECT_EQ(f.related_flow_count, c.flow_count);
    EXPECT_FLOAT_EQ(f.confidence, 0.95f);
    ASSERT_EQ(f.evidence.size(), 1u);
    EXPECT_EQ(f.evidence[0], (core::FindingEvidence{"application.signing_status", c.value,
                                                    core::EvidenceQuality::kExact, "collector"}));
  }
}

// The first two flows have an invalid signature that would be reported if the one removed
// capability were present. The third keeps its capabilities but has no application, so it reaches
// the rule's other guard.
TEST(AppSignRule, NeedsBothCapabilitiesOnTheFlowAndAProgram) {
  const AppSignRule rule;
  const std::vector<core::NetworkFlow> flows = {
      FlowBuilder(1)
          .app("bundle:a")
          .signing(S::kInvalid)
          .without({core::Capability::kApplicationSignature}),
      FlowBuilder(2)
          .app("bundle:b")
          .signing(S::kInvalid)
          .without({core::Capability::kApplicationAttribution}),
      FlowBuilder(3).no_app(),
  };
  EXPECT_TRUE(rule.evaluate(flows).empty());
}

TEST(RiskIsTemporaryPath, Table) {
  struct Case {
    std::string_view path;
    P platform;
    bool temporary;
  };
  // Several rows work in pairs. The same AppData path is temporary on Windows and not on macOS,
  // where backslashes stay ordinary characters. "/tmp/x" is temporary on macOS and not on Windows,
  // where the Unix roots are not looked for. "/TMP/x" and "DOWNLOADS" exercise case folding.
  const Case cases[] = {
      {"/Users/a/Downloads/tool", P::kMacos, true},
      {"/Users/a/downloads", P::kMacos, false},
      {"/private/tmp/x", P::kMacos, true},
      {"/tmp/x", P::kMacos, true},
      {"/TMP/x", P::kLinux, true},
      {"/var/tmp/x", P::kMacos, false},
      {"/private/var/folders/ab/T/x", P::kMacos, true},
      {"/opt/tmp/x", P::kMacos, false},
      {"C:\\Users\\a\\AppData\\Local\\Temp\\x.exe", P::kWindows, true},
      {"C:\\Users\\a\\AppData\\Local\\Temp\\x.exe", P::kMacos, false},
      {"C:\\Users\\a\\Downloads\\setup.exe", P::kWindows, true},
      {"C:\\Windows\\Temp\\x.exe", P::kWindows, true},
      {"C:\\Windows\\System32\\x.exe", P::kWindows, false},
      {"/tmp/x", P::kWindows, false},
      {"C:/Users/a/DOWNLOADS/x.exe", P::kWindows, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(risk_is_temporary_path(c.path, c.platform), c.temporary);
  }
}

// Five flows of one program, three of them run from temporary folders. The flow count stays 3
// although the evidence lists two paths, because the repeated path is written once while both of
// its flows remain related. The installed path and the flow without a path are left out.
TEST(AppPathRule, ListsEachTemporaryPathOnce) {
  const AppPathRule rule;
  const std::vector<core::NetworkFlow> flows = {
      FlowBuilder(1).path("/Users/a/Downloads/tool"),
      FlowBuilder(2).path("/Users/a/Downloads/tool"),
      FlowBuilder(3).path("/tmp/helper"),
      FlowBuilder(4).path("/Applications/Tool.app/Contents/MacOS/Tool"),
      FlowBuilder(5),  // no executable path
  };
  const auto findings = rule.evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  const core::SecurityFinding& f = findings[0];
  EXPECT_EQ(f.id, "APP-PATH-001|bundle:com.example.tool");
  EXPECT_EQ(f.severity, core::Severity::kHigh);
  EXPECT_FLOAT_EQ(f.confidence, 0.85f);
  EXPECT_EQ(f.related_flow_count, 3u);
  ASSERT_EQ(f.evidence.size(), 1u);
  EXPECT_EQ(f.evidence[0], (core::FindingEvidence{"application.executable_path",
                                                  "/Users/a/Downloads/tool,/tmp/helper",
                                                  core::EvidenceQuality::kExact, "collector"}));
}

// The first two flows carry the same path text and differ in platform, so only the Windows one may
// be reported. The third has a temporary path but lacks the capability for it. Each flow has its
// own program, so the id of the single finding tells which one passed.
TEST(AppPathRule, UsesEachFlowsOwnPlatformAndCapabilities) {
  const AppPathRule rule;
  const std::vector<core::NetworkFlow> flows = {
      FlowBuilder(1)
          .app("windows-app:a")
          .platform(P::kWindows)
          .path("C:\\Users\\a\\AppData\\Local\\Temp\\x.exe"),
      FlowBuilder(2).app("path:b").platform(P::kMacos).path(
          "C:\\Users\\a\\AppData\\Local\\Temp\\x.exe"),
      FlowBuilder(3).app("path:c").path("/tmp/x").without({core::Capability::kExecutablePath}),
  };
  const auto findings = rule.evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "APP-PATH-001|windows-app:a");
}

}  // namespace
}  // namespace velk::risk
