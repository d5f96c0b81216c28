// Reading and writing the finding record with its evidence and trust subject.

#include "core/records/finding_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "core/records/record_test_util.h"

namespace velk::core {
namespace {

using testing::expect_reads;
using testing::read_ok;
using testing::ReadCase;
using testing::replace_once;
using testing::testdata;
using testing::write;

// Starts with a comma because the member stands last in the example, so removing the whole piece
// leaves valid JSON. It must match the stored example character for character.
constexpr const char* kTrustSubjectMember =
    R"(,"trust_subject":{"executable_path":"/Applications/Editor.app/Contents/MacOS/Editor",)"
    R"("signer":"team_signed:Q7R2M4K8T1"})";
constexpr const char* kBlockableMember =
    R"(,"blockable_executable_path":"/Applications/Editor.app/Contents/MacOS/Editor")";

// Removes the three members that have defaults and checks that the rest of the finding reads
// unchanged.
TEST(SecurityFindingTest, MembersAddedLaterTakeTheirDefaults) {
  const std::string example = testdata("security_finding.json");
  const std::string older = replace_once(
      replace_once(replace_once(example, kTrustSubjectMember, ""), kBlockableMember, ""),
      R"(,"related_flow_count":1)", "");
  const SecurityFinding finding = read_ok<SecurityFinding>(older);
  // The count is not worked out from the list: with the member absent it stays 0, even though one
  // id was read.
  EXPECT_EQ(finding.related_flow_count, 0u);  // although a flow is listed
  EXPECT_EQ(finding.related_flow_ids.size(), 1u);
  EXPECT_FALSE(finding.blockable_executable_path.has_value());
  EXPECT_FALSE(finding.trust_subject.has_value());

  // The expected record is the full example with only the three members reset, so the comparison
  // also covers every other member.
  SecurityFinding expected = read_ok<SecurityFinding>(example);
  expected.related_flow_count = 0;
  expected.blockable_executable_path.reset();
  expected.trust_subject.reset();
  EXPECT_EQ(finding, expected);
  const std::string written = write(finding);
  EXPECT_NE(written.find(R"("blockable_executable_path":null,"trust_subject":null})"),
            std::string::npos);

  // application_id absent and null read alike.
  EXPECT_EQ(
      read_ok<SecurityFinding>(
          replace_once(example, R"("application_id":"bundle:com.example.editor",)", "")),
      read_ok<SecurityFinding>(replace_once(example, R"("bundle:com.example.editor",)", "null,")));
}

// The counts lie around the limit: none, exactly 50, one more, and well beyond it.
TEST(SecurityFindingTest, ListsAtMostFiftyRelatedFlows) {
  for (size_t count : {size_t{0}, size_t{50}, size_t{51}, size_t{80}}) {
    SCOPED_TRACE(count);
    std::vector<Uuid> ids(count);
    // The index goes into the last byte of each id, which makes the ids distinct and their order
    // visible. The highest index is 79, so it fits in one byte.
    for (size_t i = 0; i < count; ++i) ids[i].bytes[15] = static_cast<uint8_t>(i);
    SecurityFinding finding;
    finding.set_related_flows(ids);
    EXPECT_EQ(finding.related_flow_count, count);
    // Stops the test on a wrong size, so that back() below is not called on a list that is
    // unexpectedly empty.
    ASSERT_EQ(finding.related_flow_ids.size(), std::min(count, kMaxRelatedFlowIds));
    if (count > 0) {
      // For 80 ids the last one listed must carry 49, which shows that the first fifty are kept
      // and not the last fifty.
      EXPECT_EQ(finding.related_flow_ids.back().bytes[15], finding.related_flow_ids.size() - 1);
    }
    EXPECT_EQ(read_ok<SecurityFinding>(write(finding)), finding);
  }
}

TEST(SecurityFindingTest, Rejections) {
  const std::string example = testdata("security_finding.json");
  // An empty third text marks a case that must read. A default covers only an absent member, so a
  // null count is refused. 9223372036854775808 is one more than an int64_t holds. A count of 3
  // with an empty list reads, because the two are not compared. Errors inside evidence or the
  // trust subject name just the inner member, such as `source`. In the last case the real list
  // moves to an unknown member `x`, leaving a map where the list belongs.
  const ReadCase cases[] = {
      {"count null",
       replace_once(example, R"("related_flow_count":1)", R"("related_flow_count":null)"),
       "invalid type: null, expected u64"},
      {"count negative",
       replace_once(example, R"("related_flow_count":1)", R"("related_flow_count":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {"no confidence", replace_once(example, R"("confidence":0.8,)", ""),
       "missing field `confidence`"},
      {"no id and no evidence",
       replace_once(
           replace_once(example, R"("id":"9b2f1d7e-4a3c-4e8b-a1f6-2c7d9e0b3a51",)", ""),
           R"("evidence":[{"key":"network.bytes_sent","value":"6100000","quality":"exact","source":"collector"}],)",
           ""),
       "missing field `id`"},
      {"severity with capital", replace_once(example, R"("high")", R"("Critical")"),
       "unknown variant `Critical`, expected one of `low`, `medium`, `high`, `critical`"},
      {"severity object form", replace_once(example, R"("high")", R"({"critical":null})"), ""},
      {"severity as number", replace_once(example, R"("high")", "2"), "expected value"},
      {"confidence as text", replace_once(example, "0.8", R"("0.8")"),
       "invalid type: string \"0.8\", expected f32"},
      {"detected above i64", replace_once(example, "1765800043000", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id not a uuid",
       replace_once(example, R"("id":"9b2f1d7e-4a3c-4e8b-a1f6-2c7d9e0b3a51")",
                    R"("id":"NET-UPLOAD-001|bundle:x")"),
       ""},
      {"related id not a uuid",
       replace_once(example, R"(["5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c"])", R"(["flow-1"])"),
       "UUID parsing failed: ..."},
      {"count beyond ids",
       replace_once(replace_once(example, R"("related_flow_count":1)", R"("related_flow_count":3)"),
                    R"(["5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c"])", "[]"),
       ""},
      {"evidence value as number",
       replace_once(example, R"("value":"6100000")", R"("value":6100000)"),
       "invalid type: integer `6100000`, expected a string"},
      {"evidence without source", replace_once(example, R"(,"source":"collector")", ""),
       "missing field `source`"},
      {"evidence with extra key and any source",
       replace_once(example, R"("source":"collector")", R"("source":"elsewhere","weight":[1])"),
       ""},
      {"unknown member nested 500 deep",
       replace_once(example, R"("rule_id")",
                    R"("deep":)" + std::string(500, '[') + std::string(500, ']') + R"(,"rule_id")"),
       ""},
      {"trust subject null", replace_once(example, kTrustSubjectMember, R"(,"trust_subject":null)"),
       ""},
      {"trust subject without signer",
       replace_once(example, R"(,"signer":"team_signed:Q7R2M4K8T1")", ""),
       "missing field `signer`"},
      {"evidence not a list",
       replace_once(example, R"("evidence":[)", R"("evidence":{"a":1},"x":[)"),
       "invalid type: map, expected a sequence"},
  };
  expect_reads<SecurityFinding>(cases);
}

// In the array form position alone decides which member a value fills, so these cases show where a
// text may end.
TEST(SecurityFindingTest, ArrayForm) {
  // Builds an array from the first `count` values. There are fifteen, one more than the record has
  // members, so that a text that is too long can be tested as well.
  auto array = [](size_t count) {
    const char* members[] = {R"("f")",
                             R"("NET-UPLOAD-001")",
                             R"("high")",
                             R"("t")",
                             R"("s")",
                             R"("r")",
                             "null",
                             "[]",
                             "3",
                             R"([["k","v","exact","collector"]])",
                             "0.5",
                             "7",
                             R"("/bin/x")",
                             R"(["/bin/x","signed"])",
                             "1"};
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += std::string(i ? "," : "") + members[i];
    return text + "]";
  };
  const std::string expected = ", expected struct SecurityFinding with 14 elements";
  // Fourteen values fill the record, and thirteen or twelve leave only defaulted members open.
  // Eleven stops before `detected_at_unix_ms`, which is required. The reported length is the
  // position of the first value that is missing and has no default, so eight values give 9.
  const ReadCase cases[] = {
      {"14", array(14), ""},
      {"13", array(13), ""},
      {"12", array(12), ""},
      {"11", array(11), "invalid length 11" + expected},
      // Position 8 defaults to 0, position 9 is missing.
      {"8", array(8), "invalid length 9" + expected},
      {"7", array(7), "invalid length 7" + expected},
      {"15", array(15), "trailing characters"},
  };
  expect_reads<SecurityFinding>(cases);
  // The evidence entry and the trust subject are themselves written as arrays, so this shows that
  // the short form also works inside a record.
  const SecurityFinding finding = read_ok<SecurityFinding>(array(14));
  EXPECT_EQ(finding.evidence[0].source, "collector");
  EXPECT_EQ(finding.trust_subject, (TrustSubject{"/bin/x", "signed"}));
  // A count that is present at position 8 is used, even when the array ends early and later
  // members take their defaults.
  EXPECT_EQ(read_ok<SecurityFinding>(array(12)).related_flow_count, 3u);

  // Neither nested record has a defaulted member, so an array that is one value short fails, and
  // so does an object with a member absent or null.
  EXPECT_EQ(testing::read_error<FindingEvidence>(R"(["k","v","exact"])"),
            "invalid length 3, expected struct FindingEvidence with 4 elements");
  EXPECT_EQ(testing::read_error<TrustSubject>(R"(["/bin/x"])"),
            "invalid length 1, expected struct TrustSubject with 2 elements");
  EXPECT_EQ(testing::read_error<TrustSubject>(R"({"signer":"x"})"),
            "missing field `executable_path`");
  EXPECT_EQ(testing::read_error<TrustSubject>(R"({"executable_path":"/a","signer":null})"),
            "invalid type: null, expected a string");
}

TEST(SecurityFindingTest, ConfidenceForms) {
  SecurityFinding finding = read_ok<SecurityFinding>(testdata("security_finding.json"));
  // 0.8f must come out as 0.8 and not as the longer 0.800000011920929 it has as a double. A very
  // small value takes the exponent form.
  const struct {
    float value;
    const char* text;
  } rows[] = {
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.8f, "0.8"},
      {1e-7f, "1e-7"},
      // Never null: a value that is not a finite number from 0 to 1 is stored as the
      // nearest one, so the record always reads back.
      {std::numeric_limits<float>::quiet_NaN(), "0.0"},
      {-std::numeric_limits<float>::infinity(), "0.0"},
      {2.0f, "1.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    finding.confidence = row.value;
    const std::string text = write(finding);
    // The search includes the start of the next member, so the whole number must match and not
    // just its first digits.
    EXPECT_NE(text.find(std::string(R"("confidence":)") + row.text + R"(,"detected_at)"),
              std::string::npos)
        << text;
    Result<SecurityFinding> read = SecurityFinding::from_json(text);
    // A failed read ends the test here with its message, before the record is used.
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Compares with the clamped value, because 2 has become 1 and NaN would not equal even itself.
    // The two zeros compare equal, so the sign of -0.0 is checked only by the text search above.
    EXPECT_EQ(read->confidence, stored_confidence(row.value));
  }
  // An integer without a fraction is accepted for a float member.
  EXPECT_EQ(read_ok<SecurityFinding>(replace_once(testdata("security_finding.json"), "0.8", "1"))
                .confidence,
            1.0f);
}

}  // namespace
}  // namespace velk::core
