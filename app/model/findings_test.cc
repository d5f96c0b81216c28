/*
 * Pins down the model values behind findings: the order and stored form of risk levels, the filter
 * on a rule's missing capabilities, and the equality, hashes and ids of rules, findings and block
 * reports. Most equality checks follow one pattern: build a value, copy it, change one field, and
 * expect the copy to differ. Where two hashes are expected to differ, that holds for these fixed
 * samples; hashing as such allows collisions. The tests do not depend on each other's order, and
 * the one that reads shown words sets the language itself.
 */
#include "app/model/findings.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

TEST(RiskLevel, RawValuesOrderAndSchema) {
  // Raw values match by exact case, so "High" names no level although "high" does.
  EXPECT_EQ(riskLevelFromRawValue("High"), std::nullopt);
  EXPECT_EQ(riskLevelFromRawValue("critical"), RiskLevel::kCritical);
  EXPECT_GT(RiskLevel::kCritical, RiskLevel::kHigh);
  EXPECT_LT(RiskLevel::kLow, RiskLevel::kMedium);
  EXPECT_LE(RiskLevel::kHigh, RiskLevel::kHigh);
  ASSERT_EQ(allRiskLevels().size(), 4u);
  // Strictly rising neighbours prove the list both sorted and free of duplicates; the index starts
  // at 1 because each step reads the entry before it.
  for (size_t i = 1; i < 4; ++i) EXPECT_LT(allRiskLevels()[i - 1], allRiskLevels()[i]);
  for (RiskLevel level : allRiskLevels()) EXPECT_EQ(riskLevelFromRawValue(rawValue(level)), level);

  EXPECT_EQ(kAlertMinimumLevelDefaultsKey, "alerts.minimumLevel");
  EXPECT_EQ(alertMinimumLevelFromStoredSetting(std::nullopt), RiskLevel::kMedium);
  // A stored text that is not a level falls back to medium, just like a missing one. "HIGH" fails
  // on its case alone, so it gives kMedium, not kHigh.
  EXPECT_EQ(alertMinimumLevelFromStoredSetting("HIGH"), RiskLevel::kMedium);
  EXPECT_EQ(alertMinimumLevelFromStoredSetting("high"), RiskLevel::kHigh);
}

TEST(DetectionRule, FilterMissingCapabilities) {
  using List = std::vector<std::string>;
  struct Case {
    List input;
    std::optional<List> expected;
  };
  // An empty result and no result mean different things. Input made up only of ignored names gives
  // nullopt, while empty input gives an empty list. Names that are kept stay as they came,
  // duplicates included, and "File_events" is kept because the match is case-sensitive.
  const Case cases[] = {
      {{"file_events", "process_events"}, std::nullopt},
      {{"file_events", "network_metadata"}, List{"network_metadata"}},
      {{}, List{}},
      {{"file_events", "file_events", "inbound_flows"}, List{"inbound_flows"}},
      {{"inbound_flows", "inbound_flows"}, List{"inbound_flows", "inbound_flows"}},
      {{"process_events"}, std::nullopt},
      {{"File_events"}, List{"File_events"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectionRule::filterMissingCapabilities(c.input), c.expected);
  }
  EXPECT_EQ(DetectionRule::ignoredMissingCapabilities(), (List{"file_events", "process_events"}));
}

TEST(DetectionRule, StateEqualityAndHash) {
  const DetectionRule::State a = DetectionRule::Skipped{{"x", "y"}};
  const DetectionRule::State b = DetectionRule::Skipped{{"y", "x"}};
  // The skipped names compare as a sequence, so the same two in another order make a different
  // state.
  EXPECT_NE(a, b);
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(a, (DetectionRule::State{DetectionRule::Skipped{{"x", "y"}}}));
  EXPECT_NE(DetectionRule::State{DetectionRule::Active{}},
            DetectionRule::State{DetectionRule::Disabled{}});
  // Neither state is given any data here, so the hash has to take in which state it is.
  EXPECT_NE(std::hash<DetectionRule::State>{}(DetectionRule::Active{}),
            std::hash<DetectionRule::State>{}(DetectionRule::Disabled{}));

  DetectionRule rule{"APP-SIGN-001", "t", "s", DetectionRule::Active{}, std::nullopt, false};
  DetectionRule overridden = rule;
  // The override goes from absent to present, which must show in both equality and hash.
  overridden.severityOverride = RiskLevel::kLow;
  EXPECT_NE(rule, overridden);
  EXPECT_NE(std::hash<DetectionRule>{}(rule), std::hash<DetectionRule>{}(overridden));
}

TEST(TrustedBehavior, IdentifierJoinsRuleSignerAndPath) {
  TrustedBehavior a{"R-1", "title", {"/bin/x", "platform"}, Date{1}, 2};
  TrustedBehavior b = a;
  b.subject.signer = "team_signed:ABC";
  // The signer stands between rule and path, though the subject is built with the path first.
  // Title, date and count leave no trace in the id.
  EXPECT_EQ(a.id(), "R-1|platform|/bin/x");
  EXPECT_EQ(b.id(), "R-1|team_signed:ABC|/bin/x");
  EXPECT_NE(a.id(), b.id());
}

// The connection id is random, so two calls give unequal findings; a test that needs equal ones
// must copy a single result. Fields not set here keep their defaults, and the changes below rely
// on those differing from the values they assign.
SecurityFinding sampleFinding() {
  SecurityFinding f;
  f.id = "4d9a3c1e-0000-4000-8000-000000000001";
  f.severity = RiskLevel::kHigh;
  f.title = "t";
  f.evidence = {"a", "b"};
  f.application = unknownApplicationIdentity();
  f.connectionIDs = {randomUuid()};
  f.connectionCount = 1;
  f.ruleID = "APP-SIGN-001";
  f.detectedAt = Date{1700000000};
  return f;
}

TEST(SecurityFinding, EveryFieldTakesPartInEqualityAndHash) {
  const SecurityFinding base = sampleFinding();
  // Each entry must really alter the sample, or its check fails. A new field needs its own entry,
  // since the loop covers only what is listed. The last one moves detectedAt by 0.001, which a
  // comparison in whole units would miss.
  const std::function<void(SecurityFinding&)> changes[] = {
      [](auto& f) { f.id = "other"; },
      [](auto& f) { f.severity = RiskLevel::kCritical; },
      [](auto& f) { f.title = "u"; },
      [](auto& f) { f.summary = "s"; },
      [](auto& f) {
        // The same two texts in reverse, so only their order changes.
        f.evidence = {"b", "a"};
      },
      [](auto& f) { f.application.name = "x"; },
      [](auto& f) { f.subject = "x"; },
      [](auto& f) { f.subjectFromEvidence = true; },
      [](auto& f) { f.blockableExecutablePath = "/bin/x"; },
      [](auto& f) {
        f.trustSubject = TrustSubject{"/bin/x", "platform"};
      },
      [](auto& f) { f.connectionIDs.clear(); },
      [](auto& f) { f.connectionCount = 2; },
      [](auto& f) { f.fileActivityIDs = {randomUuid()}; },
      [](auto& f) { f.recommendation = "r"; },
      [](auto& f) { f.ruleID = "NET-001"; },
      [](auto& f) { f.detectedAt = Date{1700000000.001}; },
  };
  const std::unordered_set<SecurityFinding> set = {base};
  for (size_t i = 0; i < std::size(changes); ++i) {
    // The lambdas have no names, so the index tells which change failed.
    SCOPED_TRACE(i);
    SecurityFinding changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base);
    EXPECT_FALSE(set.contains(changed));
  }
  // The set holds its own copy, so this lookup succeeds only if equal findings also hash alike.
  EXPECT_TRUE(set.contains(base));
}

TEST(SecurityFinding, UnknownApplication) {
  // The display name depends on the language in force, so it is fixed before the English words are
  // compared.
  ScopedLanguage english(UILanguage::kEnglish);
  const ApplicationIdentity unknown = unknownApplicationIdentity();
  EXPECT_EQ(unknown.stableID, "unknown-application");
  // No words in the value: it is worded where it is shown.
  EXPECT_EQ(unknown.name, "");
  EXPECT_EQ(applicationDisplayName(unknown), "Unknown process");
  EXPECT_EQ(unknown.signingStatus, SigningStatus::kUnknown);
  EXPECT_EQ(unknown.signatureKind, 0);
  EXPECT_EQ(unknown.attribution, AttributionQuality::kUnavailable);
  EXPECT_FALSE(unknown.bundleIdentifier || unknown.processID || unknown.processInstanceID ||
               unknown.executablePath || unknown.version || unknown.signingIdentifier ||
               unknown.teamIdentifier);
}

TEST(BlockedFlowReport, MapOrderDoesNotMatter) {
  BlockedFlowReport a;
  a.since = Date{10};
  // Both reports get the same two programs in opposite order; neither equality nor hash may depend
  // on the order of insertion.
  a.programs.emplace("/bin/b", BlockedFlowReport::Program{2, Date{20}});
  a.programs.emplace("/bin/a", BlockedFlowReport::Program{1, Date{30}});
  BlockedFlowReport b;
  b.since = Date{10};
  b.programs.emplace("/bin/a", BlockedFlowReport::Program{1, Date{30}});
  b.programs.emplace("/bin/b", BlockedFlowReport::Program{2, Date{20}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<BlockedFlowReport>{}(a), std::hash<BlockedFlowReport>{}(b));
  // Only a count inside one entry changes, from 2 to 3, so the entries' values must take part as
  // well as their paths.
  b.programs["/bin/b"].droppedFlows = 3;
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<BlockedFlowReport>{}(a), std::hash<BlockedFlowReport>{}(b));

  BlockedProgram p{"/bin/x", BlockedProgram::Source::kAutomatic, "R-1", Date{1}};
  // The id is the path alone, while the source below still counts for equality and hash.
  EXPECT_EQ(p.id(), "/bin/x");
  BlockedProgram q = p;
  q.source = BlockedProgram::Source::kManual;
  EXPECT_NE(p, q);
  EXPECT_NE(std::hash<BlockedProgram>{}(p), std::hash<BlockedProgram>{}(q));
}

}  // namespace
}  // namespace velk::app
