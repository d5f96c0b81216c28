/*
 * Tests the answer checks at two levels. The parameterized cases give single texts to
 * ai_response_check_text, once with an empty restore table and once with kRestore, because the
 * decision must be the same in both. The AnswerParseTest cases build whole answers with Answer or
 * as raw JSON and read them against TestCase. A concern there passes only if it cites ids that
 * TestCase holds, so an id such as e9 tests the path for missing evidence.
 */
#include "core/ai/answer_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velk::ai {
namespace {

// A connection event from n1 to n2 with every other member at its default.
Event connect_event(std::string id) {
  Event e;
  e.id = std::move(id);
  e.subject = "n1";
  e.object = "n2";
  return e;
}

Payload TestCase() {
  Payload p;
  p.allowlist_version = "test";
  p.entities.push_back(Entity{"n1", EntityKind::kApp, "<APP_1>", {}});
  p.entities.push_back(Entity{"n2", EntityKind::kHost, "<HOST_1>", {}});
  p.events.push_back(connect_event("e1"));
  p.events.push_back(connect_event("e2"));
  p.findings.push_back(Finding{.id = "r1", .rule_id = "NET-NEW-001", .event_ids = {"e1"}});
  return p;
}

// The same placeholders as in TestCase, given directly because ai_response_check_text takes no
// payload.
const std::set<std::string> kAliases = {"<APP_1>", "<HOST_1>"};
const Originals kRestore = {{"<APP_1>", "Slack"}, {"<HOST_1>", "files.corp.example"}};

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct TextCase {
  std::string text;
  bool kept;
  std::string restored;  // with kRestore; the text itself when empty and kept
};

// GoogleTest finds this overload by its argument type and uses it to show a parameter; the cut at
// 40 bytes keeps the very long texts readable.
void PrintTo(const TextCase& c, std::ostream* os) { *os << "\"" << c.text.substr(0, 40) << "\""; }

class AnswerTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(AnswerTextTest, KeepsOrDrops) {
  const TextCase& c = GetParam();
  std::string redacted = c.text;
  EXPECT_EQ(ai_response_check_text(redacted, kAliases, {}), c.kept);
  EXPECT_EQ(redacted, c.text) << "an empty table changes nothing, a dropped text stays as it was";
  std::string shown = c.text;
  EXPECT_EQ(ai_response_check_text(shown, kAliases, kRestore), c.kept);
  if (c.kept) {
    EXPECT_EQ(shown, c.restored.empty() ? c.text : c.restored);
  }
}

// 512 two-byte letters are 1,024 bytes and 512 four-byte emoji are 2,048, yet both are kept, so
// the limit counts scalar values. U+0085 and U+009F fall in the refused control range, and U+00A0
// is the first value after it. The NUL case gives its length, as a plain literal would end before
// the zero byte. The last text ends in a lead byte without its continuation, which is invalid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    LengthAndControls, AnswerTextTest,
    ::testing::Values(TextCase{"", false, ""}, TextCase{Repeat("\xC3\xA9", 512), true, ""},
                      TextCase{Repeat("\xC3\xA9", 513), false, ""},
                      TextCase{Repeat("\xF0\x9F\x98\x80", 512), true, ""},
                      TextCase{Repeat("a", 513), false, ""}, TextCase{"tab\there", true, ""},
                      TextCase{"line\nfeed", true, ""}, TextCase{"carriage\rreturn", false, ""},
                      TextCase{"next\xC2\x85line", false, ""}, TextCase{"del\x7f", false, ""},
                      TextCase{"c1\xC2\x9F", false, ""},
                      TextCase{std::string("nul\0", 4), false, ""},
                      TextCase{"no-break\xC2\xA0space", true, ""}, TextCase{"bad\xC3", false, ""}));

// Mixed-case spellings show that the search runs on lower-cased text. The kept texts are near
// misses: "http" without a colon, two backticks instead of three, and "&amp;", which is not on the
// list.
INSTANTIATE_TEST_SUITE_P(
    Fragments, AnswerTextTest,
    ::testing::Values(TextCase{"see http://example", false, ""}, TextCase{"see HtTpS:x", false, ""},
                      TextCase{"WWW.example", false, ""}, TextCase{"JavaScript:void", false, ""},
                      TextCase{"[a](b)", false, ""}, TextCase{"```code```", false, ""},
                      TextCase{"&#60;", false, ""}, TextCase{"&LT;b", false, ""},
                      TextCase{"&amp; fine", true, ""}, TextCase{"the http protocol", true, ""},
                      TextCase{"two `` backticks", true, ""}));

// A "<" before a space, a digit, "=" or ">", or at the end of the text, is kept as plain text.
// "<APP_1" without its ">" is no placeholder, so the letter after "<" drops it. In the last case
// the first "<" passes as plain text and the placeholder behind it is still restored.
INSTANTIATE_TEST_SUITE_P(
    AngleBrackets, AnswerTextTest,
    ::testing::Values(
        TextCase{"a < b", true, ""}, TextCase{"a <5", true, ""}, TextCase{"a <= b", true, ""},
        TextCase{"ends with <", true, ""}, TextCase{"5 <> 6", true, ""},
        TextCase{"<b>bold</b>", false, ""}, TextCase{"x </b>", false, ""},
        TextCase{"<!-- c -->", false, ""}, TextCase{"<?xml", false, ""}, TextCase{"a<b", false, ""},
        TextCase{"x <APP_1> talks to <HOST_1>", true, "x Slack talks to files.corp.example"},
        TextCase{"<APP_1><APP_1>", true, "SlackSlack"}, TextCase{"x <APP_9> y", false, ""},
        TextCase{"x <TEAM_1> y", false, ""}, TextCase{"<app_1>", false, ""},
        TextCase{"<APP_1", false, ""}, TextCase{"<APP_01>", false, ""},
        TextCase{"< APP_1>", true, ""}, TextCase{"3 <4 and <APP_1>", true, "3 <4 and Slack"}));

TEST(AnswerTextTest, RestoredFormBoundedAt4096Bytes) {
  Originals restore = {{"<APP_1>", std::string(4090, 'v')}, {"<HOST_1>", "h"}};
  // 4,090 bytes for the placeholder and 2 for "ab" make 4,092, within the limit.
  std::string fits = "<APP_1>ab";
  EXPECT_TRUE(ai_response_check_text(fits, kAliases, restore));
  EXPECT_EQ(fits.size(), 4092u);
  // The 7 bytes after the placeholder bring the result to 4,097, one over the limit.
  std::string over = "<APP_1> abcdef";
  EXPECT_FALSE(ai_response_check_text(over, kAliases, restore));
  EXPECT_EQ(over, "<APP_1> abcdef");

  // The finished copy would be 4,091 bytes, but at the second "<" the bytes written plus the
  // whole text already pass 4,096.
  restore["<APP_1>"] = std::string(3800, 'v');
  // At the second "<", 3,800 + 10 bytes are written and the text has 7 + 10 + 8 + 280 = 305,
  // together 4,115.
  std::string early = "<APP_1>" + std::string(10, 'a') + "<HOST_1>" + std::string(280, 'b');
  EXPECT_FALSE(ai_response_check_text(early, kAliases, restore));
}

// Takes the verdict as free text so that a test can write one the reader must refuse, such as
// "maybe".
std::string Answer(const std::string& verdict, double confidence,
                   const std::vector<std::string>& benign,
                   const std::vector<std::pair<std::string, std::vector<std::string>>>& concerns,
                   const std::vector<std::string>& steps) {
  nlohmann::ordered_json j;
  j["verdict"] = verdict;
  j["confidence"] = confidence;
  j["benign_explanations"] = benign;
  // Set before the loop so that an answer without concerns still carries the member, as an empty
  // array.
  j["concerns"] = nlohmann::ordered_json::array();
  for (const auto& [text, refs] : concerns) {
    // The library turns a list of pairs that each start with a string into an object, so this adds
    // one object per concern.
    j["concerns"].push_back({{"text", text}, {"evidence_refs", refs}});
  }
  j["verification_steps"] = steps;
  return j.dump();
}

TEST(AnswerParseTest, SizeLimitBeforeReading) {
  std::string answer = Answer("benign", 0.5, {"fine"}, {}, {});
  // Spaces after the document leave it valid, so the length alone decides: 32,768 bytes pass and
  // 32,769 do not.
  answer.resize(kMaxAnswerBytes, ' ');
  AiResult<Assessment> at_limit = ai_response_parse_assessment(answer, TestCase(), {});
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->benign_explanations, std::vector<std::string>{"fine"});
  answer += ' ';
  EXPECT_EQ(ai_response_parse_assessment(answer, TestCase(), {}).error(),
            AiErrorCode::kInvalidResponse);
}

TEST(AnswerParseTest, ConfidenceRange) {
  struct Case {
    std::string literal;
    bool accepted;
  };
  // 1e39 is valid JSON but beyond a 32-bit float, whose largest value is about 3.4e38. -0.0
  // compares equal to 0 and passes the range.
  const std::vector<Case> cases = {
      {"1.0", true},      {"0", true},     {"0.25", true},   {"-0.0", true}, {"1.0001", false},
      {"-0.0001", false}, {"1e39", false}, {"-1e39", false}, {"NaN", false}, {"\"0.5\"", false}};
  for (const Case& c : cases) {
    // The number is put into the text by hand, because a literal such as NaN is not JSON and the
    // library would not write it.
    const std::string answer =
        R"({"verdict":"benign","confidence":)" + c.literal +
        R"(,"benign_explanations":[],"concerns":[],"verification_steps":[]})";
    EXPECT_EQ(ai_response_parse_assessment(answer, TestCase(), {}).ok(), c.accepted) << c.literal;
  }
}

TEST(AnswerParseTest, ListCountsRefuseNeverTrim) {
  const std::vector<std::string> nine(9, "fine");
  const std::vector<std::string> eight(8, "fine");
  EXPECT_FALSE(
      ai_response_parse_assessment(Answer("benign", 0.5, nine, {}, {}), TestCase(), {}).ok());
  EXPECT_FALSE(
      ai_response_parse_assessment(Answer("benign", 0.5, {}, {}, nine), TestCase(), {}).ok());
  // Each concern cites e1, which the case holds, so only their number can refuse the answer.
  std::vector<std::pair<std::string, std::vector<std::string>>> nine_concerns(9, {"c", {"e1"}});
  EXPECT_FALSE(
      ai_response_parse_assessment(Answer("benign", 0.5, {}, nine_concerns, {}), TestCase(), {})
          .ok());
  AiResult<Assessment> ok =
      ai_response_parse_assessment(Answer("benign", 0.5, eight, {}, eight), TestCase(), {});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->benign_explanations.size(), 8u);
}

TEST(AnswerParseTest, MalformedAnswersRefused) {
  // The 20,000 brackets stay under the size limit of 32,768 bytes, so the refusal must come from
  // the reader.
  for (const std::string& bad :
       {std::string(""), std::string("{}"), std::string("[]"),
        std::string(R"({"verdict":"benign"})"), Answer("maybe", 0.5, {}, {}, {}),
        Answer("benign", 0.5, {}, {}, {}) + "x", std::string(20000, '[')}) {
    EXPECT_EQ(ai_response_parse_assessment(bad, TestCase(), {}).error(),
              AiErrorCode::kInvalidResponse)
        << bad.substr(0, 40);
  }
  EXPECT_EQ(ai_error_text(AiErrorCode::kInvalidResponse),
            "ai.invalid_response: response validation failed");
}

TEST(AnswerParseTest, ConcernsNeedEvidenceFromTheCase) {
  // Repeats of one id count towards the limit of 20, so 20 pass and 21 drop the concern.
  std::vector<std::string> twenty(20, "e2");
  std::vector<std::string> twenty_one(21, "e2");
  const std::string answer =
      Answer("suspicious", 0.8, {},
             {{"no refs", {}},
              {"unknown ref <APP_9>", {"e9"}},  // dropped on evidence before its text is read
              {"twenty-one", twenty_one},
              {"kept <APP_1>", {"e1", "r1"}},
              {"twenty", twenty},
              {"bad text <b>", {"e1"}},
              {"refs are exact", {"E1"}}},
             {});
  AiResult<Assessment> got = ai_response_parse_assessment(answer, TestCase(), kRestore);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->verdict, Verdict::kSuspicious);
  EXPECT_FLOAT_EQ(got->confidence, 0.8f);
  // Only the "kept" and "twenty" concerns pass; the other five are dropped without refusing the
  // answer, and the order stays.
  ASSERT_EQ(got->concerns.size(), 2u);
  EXPECT_EQ(got->concerns[0].text, "kept Slack");
  EXPECT_EQ(got->concerns[0].evidence_refs, (std::vector<std::string>{"e1", "r1"}));
  EXPECT_EQ(got->concerns[1].text, "twenty");
}

TEST(AnswerParseTest, SuspiciousWithoutConcernsBecomesUnknown) {
  // The case has no e7 and no r2, so both concerns go and the verdict loses its support.
  AiResult<Assessment> got = ai_response_parse_assessment(
      Answer("suspicious", 0.9, {"b"}, {{"c", {"e7"}}, {"d", {"r2"}}}, {}), TestCase(), {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->verdict, Verdict::kUnknown);
  EXPECT_EQ(got->confidence, 0.0f);
  EXPECT_TRUE(got->concerns.empty());

  // An empty concern list changes only a suspicious verdict; benign keeps its 0.7.
  got = ai_response_parse_assessment(Answer("benign", 0.7, {}, {}, {}), TestCase(), {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->verdict, Verdict::kBenign);
  EXPECT_FLOAT_EQ(got->confidence, 0.7f);
}

TEST(AnswerParseTest, ListsFilteredInOrderAndRestored) {
  // The dropped items stand between kept ones, so a wrong order or a lost neighbour would show.
  const std::string answer =
      Answer("benign", 0.4, {"first <APP_1>", "www.bad", "second", "<script>", "third"}, {},
             {"check <HOST_1>", "", "run `ls`", "see https://x"});
  AiResult<Assessment> redacted = ai_response_parse_assessment(answer, TestCase(), {});
  ASSERT_TRUE(redacted.ok());
  EXPECT_EQ(redacted->benign_explanations,
            (std::vector<std::string>{"first <APP_1>", "second", "third"}));
  EXPECT_EQ(redacted->verification_steps, (std::vector<std::string>{"check <HOST_1>", "run `ls`"}));
  AiResult<Assessment> shown = ai_response_parse_assessment(answer, TestCase(), kRestore);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->benign_explanations,
            (std::vector<std::string>{"first Slack", "second", "third"}));
  EXPECT_EQ(shown->verification_steps,
            (std::vector<std::string>{"check files.corp.example", "run `ls`"}));
}

}  // namespace
}  // namespace velk::ai
