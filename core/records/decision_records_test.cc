// Reading and writing the rule settings, the block list and the approved behaviours.

#include "core/records/decision_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/record_test_util.h"

namespace velk::core {
namespace {

using testing::expect_reads;
using testing::read_ok;
using testing::ReadCase;
using testing::write;

TEST(RuleSettingsTest, SettingsAndTheirDefaults) {
  // One text covers both stored forms. The array `[false,"low"]` stops before `auto_block`, which
  // stays false, and the unknown names `enabled_later` and `version` are passed over instead of
  // failing the read.
  const RuleSettings settings = read_ok<RuleSettings>(
      R"({"rules":{"NET-PORT-001":{"enabled":true},"APP-SIGN-001":[false,"low"],)"
      R"("NET-BEACON-001":{"enabled":false,"auto_block":true,"enabled_later":1},)"
      R"("X":{"enabled":false},"X":{"enabled":true,"severity_override":null}},"version":3})");
  // Five entries in the text give four, because the two `X` entries share a key. NET-PORT-001 and
  // the later `X` equal the default and still count, since reading keeps what is stored where
  // set() would remove it.
  EXPECT_EQ(settings.rules.size(), 4u);
  EXPECT_EQ(settings.setting("NET-PORT-001"), RuleSetting{});
  EXPECT_EQ(settings.setting("APP-SIGN-001"), (RuleSetting{false, Severity::kLow, false}));
  EXPECT_EQ(settings.setting("NET-BEACON-001"), (RuleSetting{false, std::nullopt, true}));
  EXPECT_EQ(settings.setting("X"), RuleSetting{});  // the later value wins
  // This rule is not in the text, yet its answer is the same as that for NET-PORT-001, which has
  // an explicit default entry.
  EXPECT_EQ(settings.setting("FILE-NET-001"), RuleSetting{});
  // Identifiers come back in ascending byte order.
  EXPECT_EQ(
      write(settings),
      R"({"rules":{"APP-SIGN-001":{"enabled":false,"severity_override":"low","auto_block":false},)"
      R"("NET-BEACON-001":{"enabled":false,"severity_override":null,"auto_block":true},)"
      R"("NET-PORT-001":{"enabled":true,"severity_override":null,"auto_block":false},)"
      R"("X":{"enabled":true,"severity_override":null,"auto_block":false}}})");
}

TEST(RuleSettingsTest, OnlySettingsOtherThanTheDefaultAreKept) {
  RuleSettings settings;
  // Enabled like the default, but the severity override alone makes it worth storing.
  settings.set("NET-PORT-001", RuleSetting{true, Severity::kHigh, false});
  settings.set("APP-SIGN-001", RuleSetting{false, std::nullopt, false});
  // A default for a rule that has no entry adds none, so the size below is two.
  settings.set("FILE-NET-001", RuleSetting{});
  EXPECT_EQ(settings.rules.size(), 2u);
  // Going back to the default drops the stored entry, which leaves only APP-SIGN-001 in the
  // written text.
  settings.set("NET-PORT-001", RuleSetting{});
  EXPECT_EQ(
      write(settings),
      R"({"rules":{"APP-SIGN-001":{"enabled":false,"severity_override":null,"auto_block":false}}})");
}

TEST(RuleSettingsTest, Rejections) {
  // Each case gives a label, the stored text and the expected error message. A repeated struct
  // field is an error even if its first value was null, whereas a repeated rule identifier, being
  // a map key, is not. An array that is too short reports its length against all three members,
  // though one value would do; one that is too long fails at the first value left over.
  const ReadCase cases[] = {
      {"rules null", R"({"rules":null})", "invalid type: null, expected a map"},
      {"rules twice", R"({"rules":{},"rules":{}})", "duplicate field `rules`"},
      {"no enabled", R"({"rules":{"A":{"severity_override":"low","auto_block":true}}})",
       "missing field `enabled`"},
      {"auto block null", R"({"rules":{"A":{"enabled":true,"auto_block":null}}})",
       "invalid type: null, expected a boolean"},
      {"override with capital",
       R"({"rules":{"A":{"enabled":true,"severity_override":"Critical"}}})",
       "unknown variant `Critical`, expected one of `low`, `medium`, `high`, `critical`"},
      {"override unknown", R"({"rules":{"A":{"enabled":true,"severity_override":"severe"}}})",
       "unknown variant `severe`, expected one of `low`, `medium`, `high`, `critical`"},
      {"override twice, first null",
       R"({"rules":{"A":{"enabled":true,"severity_override":null,"severity_override":"low"}}})",
       "duplicate field `severity_override`"},
      {"setting as empty array", R"({"rules":{"A":[]}})",
       "invalid length 0, expected struct RuleSetting with 3 elements"},
      {"setting of four values", R"({"rules":{"A":[true,null,false,1]}})", "trailing characters"},
      {"setting as text", R"({"rules":{"A":"on"}})",
       "invalid type: string \"on\", expected struct RuleSetting"},
      {"record of two values", R"([{},{}])", "trailing characters"},
  };
  expect_reads<RuleSettings>(cases);
  // The shortest array that reads: one value for the required member, defaults for the rest.
  EXPECT_EQ(read_ok<RuleSetting>("[true]"), RuleSetting{});
}

TEST(EnforcementStateTest, BlockListAndAllowedPaths) {
  // The fields of the record come in reverse order, which an object allows. The second block
  // writes its source as `{"manual":null}`, another accepted form of `"manual"`, leaves out
  // `rule_id` and has a negative time, which reads like any other integer. The third block is an
  // array and has to hold null in the place of the rule.
  const EnforcementState state = read_ok<EnforcementState>(
      R"({"user_allowed_paths":["/z","/a","/z","/a/b"],"blocked_programs":[)"
      R"({"executable_path":"/bin/x","source":"automatic","rule_id":"NET-PORT-001","blocked_at_unix_ms":5},)"
      R"({"executable_path":"/bin/x","source":{"manual":null},"blocked_at_unix_ms":-5},)"
      R"(["/bin/y","manual",null,6]]})");
  ASSERT_EQ(state.blocked_programs.size(), 3u);  // the same path twice stays twice
  EXPECT_EQ(state.blocked_programs[0].rule_id, "NET-PORT-001");
  EXPECT_FALSE(state.blocked_programs[1].rule_id.has_value());
  EXPECT_EQ(state.blocked_programs[1].source, BlockSource::kManual);
  EXPECT_EQ(state.blocked_programs[2].executable_path, "/bin/y");
  // Repeats read once, and the set is written back sorted.
  EXPECT_EQ(write(state).substr(write(state).find(R"("user_allowed_paths")")),
            R"("user_allowed_paths":["/a","/a/b","/z"]})");
  // In array form position decides: the empty block list comes first, then the paths, which the
  // set sorts.
  EXPECT_EQ(read_ok<EnforcementState>(R"([[],["/b","/a"]])").user_allowed_paths,
            (std::set<std::string>{"/a", "/b"}));
}

TEST(EnforcementStateTest, Rejections) {
  // The allowed paths are a set in memory but a sequence in the text, as the first message shows.
  // The three-value entry lacks only its time, and unlike an object an array cannot skip a member,
  // so the message asks for all four.
  const ReadCase cases[] = {
      {"paths null", R"({"user_allowed_paths":null})", "invalid type: null, expected a sequence"},
      {"programs null", R"({"blocked_programs":null})", "invalid type: null, expected a sequence"},
      {"no source", R"({"blocked_programs":[{"executable_path":"/x","blocked_at_unix_ms":1}]})",
       "missing field `source`"},
      {"source with capital",
       R"({"blocked_programs":[{"executable_path":"/x","source":"Manual","blocked_at_unix_ms":1}]})",
       "unknown variant `Manual`, expected `manual` or `automatic`"},
      {"entry of three values", R"({"blocked_programs":[["/x","manual",null]]})",
       "invalid length 3, expected struct BlockedProgram with 4 elements"},
      {"path as number", R"({"user_allowed_paths":[1]})",
       "invalid type: integer `1`, expected a string"},
      {"record of three values", R"([[],[],[]])", "trailing characters"},
  };
  expect_reads<EnforcementState>(cases);
}

TEST(TrustStateTest, BehavioursAsStored) {
  // The rule identifier is taken as stored, without a check that such a rule exists. The two
  // entries differ only in form: the first gives its subject as an array, the second as an object
  // with its names in another order and an unknown `note`.
  const TrustState state = read_ok<TrustState>(
      R"({"behaviors":[{"rule_id":"NO-SUCH-RULE","subject":["/bin/x","unsigned"],"trusted_at_unix_ms":1},)"
      R"({"trusted_at_unix_ms":1,"subject":{"signer":"unsigned","executable_path":"/bin/x","note":1},"rule_id":"NO-SUCH-RULE"}]})");
  ASSERT_EQ(state.behaviors.size(), 2u);  // equal entries both stay
  // Equality compares members, so neither the form of the text nor the passed-over field leaves a
  // trace in the value.
  EXPECT_EQ(state.behaviors[0], state.behaviors[1]);
  EXPECT_EQ(state.behaviors[0].subject, (TrustSubject{"/bin/x", "unsigned"}));
}

// One bad subject rejects the whole list, and with it the start of the core.
TEST(TrustStateTest, Rejections) {
  // Both parts of a subject are required and neither may be null. When both are missing, the
  // message names `executable_path`. The order of the cases matters, because one of them is picked
  // by index further down.
  const ReadCase cases[] = {
      {"behaviors null", R"({"behaviors":null})", "invalid type: null, expected a sequence"},
      {"signer null",
       R"({"behaviors":[{"rule_id":"R","subject":{"executable_path":"/x","signer":null},"trusted_at_unix_ms":1}]})",
       "invalid type: null, expected a string"},
      {"no signer",
       R"({"behaviors":[{"rule_id":"R","subject":{"executable_path":"/x"},"trusted_at_unix_ms":1}]})",
       "missing field `signer`"},
      {"empty subject", R"({"behaviors":[{"rule_id":"R","subject":{},"trusted_at_unix_ms":1}]})",
       "missing field `executable_path`"},
      {"no time", R"({"behaviors":[{"rule_id":"R","subject":["/x","signed"]}]})",
       "missing field `trusted_at_unix_ms`"},
      {"entry of two values", R"({"behaviors":[["R",["/x","signed"]]]})",
       "invalid length 2, expected struct TrustedBehavior with 3 elements"},
      {"subject of one value", R"({"behaviors":[["R",["/x"],1]]})",
       "invalid length 1, expected struct TrustSubject with 2 elements"},
      {"record of two values", R"([[],[]])", "trailing characters"},
  };
  expect_reads<TrustState>(cases);
  // Index 2 is the "no signer" text; a case inserted before it would change what is read here.
  // This goes through the public entry point and checks the error code, which callers can test
  // without comparing messages.
  Result<TrustState> rejected = TrustState::from_json(cases[2].text);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().code, records::kReadErrorCode);
}

}  // namespace
}  // namespace velk::core
