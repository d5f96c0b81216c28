/*
 * Pins the exact text the answer writer emits and the opening words of the messages with which the
 * readers refuse an input, for the model's answer and for the service's replies. Many tests loop
 * over a table of cases, with SCOPED_TRACE naming the row that fails. The answer tests share
 * kEmptyBenign, the text form of benign(0.7f); the poll tests wrap a result such as
 * kServerAssessment into a whole reply with poll_with. Refusal checks go through refusal, which
 * turns a parse outcome into its message, so an accepted text appears there as an empty string.
 * The tests share constants and helpers but no changing state, so their order does not matter.
 */
#include "core/ai/answer_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/records/json_writer.h"

namespace velk::ai {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Serves as parser input and as expected writer output, so its key order and its lack of white
// space must stay exactly what the writer produces. Refusals also cuts it after 40 characters,
// which lands inside the third key, just after `"be`; a change to the front of this text moves
// that cut.
constexpr std::string_view kEmptyBenign =
    R"({"verdict":"benign","confidence":0.7,"benign_explanations":[],"concerns":[],"verification_steps":[]})";

// Leaves the three lists empty, so that two answers built here differ in nothing but their
// confidence.
Assessment benign(float confidence) {
  Assessment a;
  a.verdict = Verdict::kBenign;
  a.confidence = confidence;
  return a;
}

// The reader's message, or "" when the text reads.
template <class Parse>
std::string refusal(Parse parse, std::string_view text) {
  // Taking the parser as an argument lets one helper serve the answer, submission and poll readers
  // alike.
  auto parsed = parse(text);
  // An empty string can never start with a non-empty expected prefix, so a text that is accepted
  // by mistake still fails its StartsWith check.
  return parsed.ok() ? "" : parsed.error().message;
}

// A confidence that is not finite is written as null, which the reader refuses (see Refusals), so
// such an answer can be written but not read back.
TEST(AssessmentWriteTest, ExactTexts) {
  Assessment full;
  full.verdict = Verdict::kSuspicious;
  full.confidence = 0.25f;
  full.benign_explanations = {"updater \"checks\"\n"};
  full.concerns = {Concern{"talks to <HOST_1>", {"e1", "r2"}}, Concern{"tab\there\x01", {}}};
  full.verification_steps = {"look at /Library/LaunchAgents", "é ü 中"};
  const struct {
    Assessment assessment;
    std::string text;
  } cases[] = {
      {benign(0.7f), std::string(kEmptyBenign)},
      {benign(0.0f),
       R"({"verdict":"benign","confidence":0.0,"benign_explanations":[],"concerns":[],"verification_steps":[]})"},
      {benign(1.0f),
       R"({"verdict":"benign","confidence":1.0,"benign_explanations":[],"concerns":[],"verification_steps":[]})"},
      {benign(std::numeric_limits<float>::quiet_NaN()),
       R"({"verdict":"benign","confidence":null,"benign_explanations":[],"concerns":[],"verification_steps":[]})"},
      {benign(std::numeric_limits<float>::infinity()),
       R"({"verdict":"benign","confidence":null,"benign_explanations":[],"concerns":[],"verification_steps":[]})"},
      {full,
       R"({"verdict":"suspicious","confidence":0.25,"benign_explanations":["updater \"checks\"\n"],)"
       R"("concerns":[{"text":"talks to <HOST_1>","evidence_refs":["e1","r2"]},{"text":"tab\there\u0001","evidence_refs":[]}],)"
       R"("verification_steps":["look at /Library/LaunchAgents","é ü 中"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ai_wire_assessment_to_json(c.assessment), c.text);
    // Starting from a writer that already holds text would expose a serializer that cleared the
    // buffer or put a separator before its opening brace.
    records::JsonWriter w(std::string("prefix:"));
    ai_wire_assessment_serialize(c.assessment, w);
    EXPECT_EQ(w.text(), "prefix:" + c.text) << "appends to the open writer";
  }
}

// Reading and writing are checked separately: the parsed value must equal 0.7f bit for bit, and
// only then does the rewritten text show that no key, order or digit was lost on the way.
TEST(AssessmentReadTest, WorkedExampleReadsBackAndIsWrittenBackByteForByte) {
  auto parsed = ai_wire_assessment_parse(kEmptyBenign);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(*parsed, benign(0.7f));
  EXPECT_EQ(ai_wire_assessment_to_json(*parsed), kEmptyBenign);
}

TEST(AssessmentReadTest, AcceptedForms) {
  const struct {
    const char* text;
    Assessment expected;
  } cases[] = {
      {R"({"verification_steps":[],"concerns":[],"benign_explanations":[],"confidence":0.7,"verdict":"benign"})",
       benign(0.7f)},
      {" \t\r\n{\"verdict\":\"benign\",\"confidence\":1,\"benign_explanations\":[],\"concerns\":[],"
       "\"verification_steps\":[]} \n\t\r",
       benign(1.0f)},
      // Ranges are the answer check's to apply, not the reader's.
      {R"({"verdict":"benign","confidence":1.5,"benign_explanations":[],"concerns":[],"verification_steps":[]})",
       benign(1.5f)},
      {R"({"verdict":"benign","confidence":-2e-1,"benign_explanations":[],"concerns":[],"verification_steps":[]})",
       benign(-0.2f)},
      {R"({"verdict":"suspicious","confidence":0.5,"benign_explanations":["a\u00e9"],"concerns":[{"evidence_refs":["e1"],"text":"x"}],"verification_steps":["s"]})",
       Assessment{Verdict::kSuspicious, 0.5f, {"aé"}, {Concern{"x", {"e1"}}}, {"s"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ai_wire_assessment_parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected);
  }
}

// Compares just the start of a message, because the reader's text also tells the position, which
// would tie each row to its exact length.
TEST(AssessmentReadTest, Refusals) {
  // The list members that most rows share. It has no closing brace, so a row adds its own after it
  // and varies only the members in front.
  const std::string rest = R"("benign_explanations":[],"concerns":[],"verification_steps":[])";
  const struct {
    std::string text;
    std::string message_start;
  } cases[] = {
      {R"({"verdict":"benign","confidence":0.7,"reasoning":"x",)" + rest + "}",
       "unknown field `reasoning`, expected one of `verdict`, `confidence`, `benign_explanations`, "
       "`concerns`, `verification_steps`"},
      {R"({"Verdict":"benign","confidence":0.7,)" + rest + "}", "unknown field `Verdict`"},
      {R"({"verdict":"Benign","confidence":0.7,)" + rest + "}", "unknown variant `Benign`"},
      {R"({"verdict":"benign ","confidence":0.7,)" + rest + "}", "unknown variant `benign `"},
      {R"({"verdict":{"benign":null},"confidence":0.7,)" + rest + "}", "invalid type: map"},
      {R"({"verdict":"benign","confidence":"0.7",)" + rest + "}", "invalid type: string \"0.7\""},
      {R"({"verdict":"benign","confidence":null,)" + rest + "}", "invalid type: null"},
      {R"({"verdict":"benign","confidence":0.7,"benign_explanations":[],"concerns":null,"verification_steps":[]})",
       "invalid type: null"},
      {R"({"verdict":"benign","confidence":0.7,"benign_explanations":[],"verification_steps":[]})",
       "missing field `concerns`"},
      {R"({"verdict":"benign","verdict":"benign","confidence":0.7,)" + rest + "}",
       "duplicate field `verdict`"},
      {R"({"verdict":"benign","confidence":0.7,"benign_explanations":[],"concerns":[{"text":"x","evidence_ids":[]}],"verification_steps":[]})",
       "unknown field `evidence_ids`, expected `text` or `evidence_refs`"},
      {R"({"verdict":"benign","confidence":0.7,"benign_explanations":[1],"concerns":[],"verification_steps":[]})",
       "invalid type: integer `1`"},
      {std::string(kEmptyBenign) + "{}", "trailing characters"},
      {std::string(kEmptyBenign) + " x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"  ", "EOF while parsing a value"},
      {std::string(kEmptyBenign).substr(0, 40), "EOF while parsing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // None of the expected starts in this table is empty, so a row cannot pass through StartsWith
    // matching an empty prefix.
    EXPECT_THAT(refusal(ai_wire_assessment_parse, c.text), StartsWith(c.message_start));
  }
}

TEST(AssessmentReadTest, DeepNestingIsRefusedWithoutCrashing) {
  // Every value of an answer has a fixed type, so deep nesting fails at its first level.
  const std::string deep = R"({"verdict":"benign","confidence":0.7,"benign_explanations":)" +
                           std::string(100000, '[') + std::string(100000, ']') +
                           R"(,"concerns":[],"verification_steps":[]})";
  // The first bracket opens the list itself; the second stands where a string is due and is
  // refused there, so the remaining levels are never descended into.
  EXPECT_THAT(refusal(ai_wire_assessment_parse, deep), StartsWith("invalid type: sequence"));
  const std::string deep_object = std::string(100000, '{');
  // Here and for the poll below only the refusal itself is pinned, not its wording.
  EXPECT_NE(refusal(ai_wire_assessment_parse, deep_object), "");
  EXPECT_NE(refusal(ai_wire_poll_parse, std::string(100000, '[')), "");
}

// The value tree sorts its keys by bytes, unlike the answer text: `concerns` precedes `confidence`
// because c sorts before f at the fifth place of the rest after `con` is shared, and `verdict`
// precedes `verification_steps` because d sorts before i.
TEST(AssessmentValueTest, SortedKeysAndShortestConfidence) {
  Assessment a = benign(0.7f);
  a.concerns = {Concern{"c", {"e1"}}};
  // The 32-bit confidence reads as the answer wrote it, not as its 17-digit widened value.
  EXPECT_EQ(json_value_text(ai_wire_assessment_to_value(a)),
            R"({"benign_explanations":[],"concerns":[{"evidence_refs":["e1"],"text":"c"}],)"
            R"("confidence":0.7,"verdict":"benign","verification_steps":[]})");
  EXPECT_EQ(json_value_text(ai_wire_concern_to_value(Concern{"t", {}})),
            R"({"evidence_refs":[],"text":"t"})");
  // The rows cover the point kept on whole numbers, the sign of negative zero, both exponent
  // directions and a float that needs eight digits.
  const struct {
    float confidence;
    const char* text;
  } numbers[] = {{0.0f, "0.0"},   {1.0f, "1.0"},           {0.5f, "0.5"},
                 {0.1f, "0.1"},   {0.85f, "0.85"},         {0.33333334f, "0.33333334"},
                 {1e-7f, "1e-7"}, {std::nanf(""), "null"}, {-0.0f, "-0.0"},
                 {3e20f, "3e+20"}};
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    const JsonValue tree = ai_wire_assessment_to_value(benign(n.confidence));
    const JsonValue* value = tree.find("confidence");
    ASSERT_NE(value, nullptr);
    const std::string text = json_value_text(*value);
    EXPECT_EQ(text, n.text);
    // The text reads back as the same 32-bit value, and the answer text writes it alike.
    if (std::isfinite(n.confidence)) {
      // Negative zero compares equal to zero here, so its sign is guarded by the text comparison
      // above alone. NaN has to stay out of this branch, since it equals nothing and `null` is no
      // number to strtof.
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), n.confidence);
      // The trailing comma makes the match cover the whole number; without it, an expected 0.1
      // would also be found in 0.12. It can be relied on because confidence is not the last key of
      // the answer text.
      EXPECT_NE(
          ai_wire_assessment_to_json(benign(n.confidence)).find("\"confidence\":" + text + ","),
          std::string::npos);
    }
  }
}

TEST(JsonValueTest, DoublesKeepTheirOwnShortestForm) {
  // A 64-bit number is written with the digits a 64-bit reader needs, as before.
  EXPECT_EQ(json_value_text(JsonValue::of_double(static_cast<double>(0.7f))), "0.699999988079071");
  EXPECT_EQ(json_value_text(JsonValue::of_double(0.7)), "0.7");
  // Doubles write a positive exponent without a plus sign, whereas the 32-bit form above gives
  // 3e+20, so the two styles must not be merged by accident.
  EXPECT_EQ(json_value_text(JsonValue::of_double(1.5e16)), "1.5e16");
  EXPECT_EQ(json_value_text(JsonValue::of_float(std::numeric_limits<float>::infinity())), "null");
  // Both values print as 0.7 and still compare unequal, so equal text does not prove equal trees.
  EXPECT_FALSE(JsonValue::of_float(0.7f) == JsonValue::of_double(0.7));
  EXPECT_TRUE(JsonValue::of_float(0.7f) == JsonValue::of_float(0.7f));
}

// The limit is inclusive: 500 units pass and 501 do not, and one long text anywhere in the list is
// enough.
TEST(TextsExceed500Test, CountsUtf16CodeUnits) {
  // These 250 characters take 1000 bytes and make 500 units. Counting bytes would wrongly reject
  // them, and counting characters would wrongly let them pass with one more letter, at 251.
  std::string astral;
  for (int i = 0; i < 250; ++i) astral += "\xF0\x9F\x98\x80";  // U+1F600, two units each
  const struct {
    std::vector<std::string> texts;
    bool exceeds;
  } cases[] = {
      {{}, false},
      {{std::string(500, 'a')}, false},
      {{std::string(501, 'a')}, true},
      {{"short", std::string(501, 'a')}, true},
      {{astral}, false},
      {{astral + "a"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai_texts_exceed_500_chars(c.texts), c.exceeds);
  }
  // Characters of two and three UTF-8 bytes count one unit each.
  std::string two_byte;
  // Gives 1000 bytes but 500 units; the three-byte character added below brings the count to 501.
  for (int i = 0; i < 500; ++i) two_byte += "\xC3\xA9";
  EXPECT_FALSE(ai_texts_exceed_500_chars({two_byte}));
  EXPECT_TRUE(ai_texts_exceed_500_chars({two_byte + "\xE4\xB8\xAD"}));
}

// ---- The service's replies ---------------------------------------------------------------------

constexpr std::string_view kServerAssessment =
    R"({"source":"ai_inference","model":"kimi-k3","priority":"low","summary":"s","evidence_ids":["e1"],)"
    R"("limitations":[],"verdict":"unknown","confidence":0.5,"benign_explanations":[],)"
    R"("concerns":[{"text":"c","evidence_ids":["r1"]}],"verification_steps":["v"]})";

// The arguments are pasted in as raw JSON, so a string must bring its own quotes while null and
// numbers go in bare. That is what lets a test place a value of the wrong type or width in any of
// these four members.
std::string poll_with(std::string_view result, std::string_view error_code = "null",
                      std::string_view attempts = "1",
                      std::string_view expires_at = "1700000000000") {
  return R"({"id":"j1","status":"succeeded","attempts":)" + std::string(attempts) +
         R"(,"result":)" + std::string(result) + R"(,"error_code":)" + std::string(error_code) +
         R"(,"expires_at":)" + std::string(expires_at) + "}";
}

TEST(ServiceReplyTest, PollReads) {
  auto poll = ai_wire_poll_parse(poll_with(kServerAssessment));
  // An ASSERT is needed here, since the lines below dereference the result and must not run after
  // a failed parse.
  ASSERT_TRUE(poll.ok()) << poll.error().message;
  EXPECT_EQ(poll->id, "j1");
  EXPECT_EQ(poll->status, JobStatus::kSucceeded);
  EXPECT_EQ(poll->attempts, 1);
  // The value does not fit in 32 bits, so a narrowed field would show up here.
  EXPECT_EQ(poll->expires_at, 1700000000000);
  ASSERT_TRUE(poll->result.has_value());
  EXPECT_EQ(poll->result->model, "kimi-k3");
  EXPECT_EQ(poll->result->verdict, Verdict::kUnknown);
  EXPECT_EQ(poll->result->confidence, 0.5f);
  ASSERT_EQ(poll->result->concerns.size(), 1u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(poll->result->concerns[0], (ServerConcern{"c", {"r1"}}));
  EXPECT_EQ(poll->result->evidence_ids, std::vector<std::string>{"e1"});
  EXPECT_EQ(poll->result->verification_steps, std::vector<std::string>{"v"});
  EXPECT_FALSE(poll->error_code.has_value());
}

// Integers outside their width are refused, not wrapped: 256 would otherwise read as 0 and -1 as
// 255. A number with a point or an exponent counts as floating point even when its value is whole,
// and a null `result` is accepted where a missing one is not.
TEST(ServiceReplyTest, PollFormsAndWidths) {
  const struct {
    std::string text;
    std::string refusal_start;  // "" when it reads
  } cases[] = {
      {poll_with("null"), ""},
      {poll_with("null", R"("rate_limited")"), ""},
      {poll_with("null", "null", "255"), ""},
      {poll_with("null", "null", "0"), ""},
      {poll_with("null", "null", "256"), "invalid value: integer `256`, expected u8"},
      {poll_with("null", "null", "-1"), "invalid value: integer `-1`, expected u8"},
      {poll_with("null", "null", "2.0"), "invalid type: floating point `2.0`, expected u8"},
      {poll_with("null", "null", "1", "-5"), ""},
      {poll_with("null", "null", "1", "9223372036854775807"), ""},
      {poll_with("null", "null", "1", "9223372036854775808"), "invalid value"},
      {poll_with("null", "null", "1", "1.7e12"), "invalid type: floating point"},
      {poll_with("null", "null", "1", "1700000000000.0"), "invalid type: floating point"},
      {R"({"id":"j1","status":"pending","attempts":0,"error_code":null,"expires_at":1})",
       "missing field `result`"},
      {R"({"id":"j1","status":"pending","attempts":0,"result":null,"expires_at":1})",
       "missing field `error_code`"},
      {R"({"id":"j1","status":"Pending","attempts":0,"result":null,"error_code":null,"expires_at":1})",
       "unknown variant `Pending`"},
      {R"({"id":"j1","status":"dead_letter","attempts":0,"result":null,"error_code":null,"expires_at":1,"x":1})",
       "unknown field `x`"},
      {poll_with(R"({"source":"a"})"), "missing field `model`"},
      {poll_with("null") + "[]", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = refusal(ai_wire_poll_parse, c.text);
    // Rows that should read need an exact comparison, because StartsWith with an empty prefix
    // matches every message and would hide a refusal.
    if (c.refusal_start.empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_THAT(message, StartsWith(c.refusal_start));
    }
  }
}

// Removes one member at a time from a complete assessment and expects the reader to name precisely
// that key, even though the object sits inside a poll reply.
TEST(ServiceReplyTest, ServerAssessmentNeedsEachOfItsElevenKeys) {
  const char* keys[] = {"source",
                        "model",
                        "priority",
                        "summary",
                        "evidence_ids",
                        "limitations",
                        "verdict",
                        "confidence",
                        "benign_explanations",
                        "concerns",
                        "verification_steps"};
  const std::string whole(kServerAssessment);
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    // Drop the member `"key":value` (values here hold no comma at their top level except
    // arrays of one item, so cut at the next top-level comma).
    const std::string name = std::string("\"") + key + "\":";
    // `evidence_ids` occurs twice in the text; the search finds the outer one because it stands
    // before `concerns`.
    const size_t at = whole.find(name);
    ASSERT_NE(at, std::string::npos);
    size_t end = at + name.size();
    // Tracks nesting by brackets alone and does not recognise strings, so the string values in
    // kServerAssessment must not contain commas, brackets or braces.
    int depth = 0;
    for (; end < whole.size(); ++end) {
      const char c = whole[end];
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        // A closing bracket at depth 0 is the brace of the assessment itself, which means the
        // member being cut is the last one.
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
    }
    std::string without = whole;
    if (whole[end] == ',') {
      // Removes the member with the comma after it. For `source`, at is 1 and end is 24, so 24
      // characters go and `"model"` follows the opening brace directly.
      without.erase(at, end - at + 1);
    } else {
      without.erase(at - 1, end - at + 1);  // the last member: drop the comma before it
    }
    EXPECT_THAT(refusal(ai_wire_poll_parse, poll_with(without)),
                StartsWith(std::string("missing field `") + key + "`"));
  }
  std::string wrong_concern = whole;
  // Searching with the value `["r1"]` picks the key inside the concern, not the outer one. Just
  // the 15 characters of the key, its quotes and the colon are replaced, so the list stays and
  // only the name is wrong.
  wrong_concern.replace(wrong_concern.find("\"evidence_ids\":[\"r1\"]"), 15, "\"evidence_refs\":");
  EXPECT_THAT(refusal(ai_wire_poll_parse, poll_with(wrong_concern)),
              StartsWith("unknown field `evidence_refs`, expected `text` or `evidence_ids`"));
}

// Also shows that a submission reply is as strict as a poll: `attempts`, valid in a poll, is an
// unknown key here.
TEST(ServiceReplyTest, Accepted) {
  auto accepted =
      ai_wire_accepted_parse(R"( {"expires_at":1700000000000,"status":"pending","id":"abc"} )");
  ASSERT_TRUE(accepted.ok()) << accepted.error().message;
  EXPECT_EQ(*accepted, (Accepted{"abc", JobStatus::kPending, 1700000000000}));
  const struct {
    const char* text;
    const char* refusal_start;
  } refused[] = {
      {R"({"id":"abc","status":"pending"})", "missing field `expires_at`"},
      {R"({"id":"abc","status":"queued","expires_at":1})", "unknown variant `queued`"},
      {R"({"id":1,"status":"pending","expires_at":1})", "invalid type: integer `1`"},
      {R"({"id":"abc","status":"pending","expires_at":1e3})", "invalid type: floating point"},
      {R"({"id":"abc","status":"pending","expires_at":1,"attempts":0})",
       "unknown field `attempts`"},
      {R"(null)", "invalid type: null"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(refusal(ai_wire_accepted_parse, c.text), StartsWith(c.refusal_start));
  }
  // Pairs each of the six spellings with its enumerator, so a name moved within the EnumSpellings
  // list, which follows the enum's order, would be noticed.
  const struct {
    const char* spelling;
    JobStatus status;
  } statuses[] = {{"pending", JobStatus::kPending}, {"processing", JobStatus::kProcessing},
                  {"retry", JobStatus::kRetry},     {"succeeded", JobStatus::kSucceeded},
                  {"failed", JobStatus::kFailed},   {"dead_letter", JobStatus::kDeadLetter}};
  for (const auto& s : statuses) {
    auto read = ai_wire_accepted_parse(std::string(R"({"id":"a","status":")") + s.spelling +
                                       R"(","expires_at":0})");
    ASSERT_TRUE(read.ok()) << s.spelling;
    EXPECT_EQ(read->status, s.status);
  }
}

}  // namespace
}  // namespace velk::ai
