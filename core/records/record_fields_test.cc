// Field tables: a record read through its table accepts, refuses and describes every text
// exactly as the generic member-by-member reader does (same value, same error text, same
// position), and its table writer writes the same bytes. The table reader reads values in
// the writer's layout on a direct path and hands anything else to the full reader, so the
// cases sit on either side of that line: whitespace, escapes, non-ASCII text, digit counts,
// leading zeros, -0, keys out of order, repeated and unknown keys, and damaged texts.

#include "core/records/record_fields.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/json_reader.h"
#include "core/records/json_test_records.h"
#include "core/records/json_writer.h"

namespace velk::records {
namespace {

using testing::Inner;
using testing::Sample;
using testing::TableSample;

// What one reader made of a text: the record written back, or the error's message.
std::string outcome_of_generic(std::string_view text) {
  Result<Sample> read = read_record_json<Sample>(text);
  return read.ok() ? "ok " + write_record_json(read.value()) : "error " + read.error().message;
}

std::string outcome_of_table(std::string_view text) {
  Result<TableSample> read = read_record_json<TableSample>(text);
  return read.ok() ? "ok " + write_record_json(read.value()) : "error " + read.error().message;
}

Sample populated() {
  Sample s;
  s.text = "plain text";
  s.flag = true;
  s.u8 = 255;
  s.u16 = 65535;
  s.u32 = 4294967295u;
  s.u64 = std::numeric_limits<uint64_t>::max();  // 20 digits: beyond the direct path
  s.i64 = -123456789012345678;                   // 18 digits: on it
  s.f32 = 0.25f;
  s.id = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  s.address = *parse_ip_literal("203.0.113.7");
  s.severity = core::Severity::kHigh;
  s.severity_override = core::Severity::kLow;
  s.note = "caf\xc3\xa9 \xf0\x9f\x98\x80";
  s.asn = 64500;
  s.tags = {"a\"b", "c"};
  s.body = {0, 255};
  s.counts = {{"k", -1}};
  s.inners = {Inner{"a", 7, true}};
  s.extra = Inner{"e", std::nullopt, false};
  s.kinds = {core::FileEventKind::kModified};
  s.ids = {*parse_uuid("00000000-0000-0000-0000-000000000000")};
  return s;
}

// Only the required members.
constexpr std::string_view kMinimal =
    R"({"text":"t","flag":false,"u8":1,"u16":2,"u32":3,"u64":4,"i64":5,"f32":1,)"
    R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","address":"10.0.0.1","severity":"low",)"
    R"("tags":[],"paths":[],"servers":[],"body":[],"counts":{},"unavailable":{},)"
    R"("inners_by_name":{},"inners":[]})";

void expect_same_outcome(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  EXPECT_EQ(outcome_of_table(text), outcome_of_generic(text));
}

TEST(RecordFieldsTest, TableWriterWritesTheGenericWritersBytes) {
  const std::string written = write_record_json(populated());
  Result<TableSample> table = read_record_json<TableSample>(written);
  ASSERT_TRUE(table.ok()) << table.error().message;
  EXPECT_EQ(write_record_json(table.value()), written);
  EXPECT_EQ(write_record_json(TableSample{}), write_record_json(Sample{}));
}

TEST(RecordFieldsTest, TableReaderAgreesWithGenericReaderOnEveryCase) {
  const std::string minimal(kMinimal);
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = minimal;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::vector<std::string> cases = {
      minimal,
      // Whitespace around every kind of token.
      with(R"("u8":1)", R"("u8" : 1 )"),
      with(R"("text":"t")", "\n\"text\"\t:\r\"t\""),
      with(R"("flag":false)", R"("flag": false)"),
      with(R"({"text")", R"( { "text")"),
      // Strings: escapes, non-ASCII, invalid UTF-8, control bytes, long runs.
      with(R"("text":"t")", R"("text":"a\nb")"),
      with(R"("text":"t")", R"("text":"\u00e9\ud83d\ude00")"),
      with(R"("text":"t")", "\"text\":\"caf\xc3\xa9\""),
      with(R"("text":"t")", "\"text\":\"caf\xc3\""),
      with(R"("text":"t")", "\"text\":\"\xed\xa0\x80\""),
      with(R"("text":"t")",
           "\"text\":\"a\x01"
           "b\""),
      with(R"("text":"t")", R"("text":"0123456789abcdef0123456789abcdef\")"),
      with(R"("text":"t")", R"("text":"0123456789abcdef0123456789abcdef\q")"),
      with(R"("text":"t")", R"("text":null)"),
      with(R"("text":"t")", R"("text":7)"),
      // Keys: escaped, case, unknown, repeated, out of order.
      with(R"("text":"t")", R"("\u0074ext":"t")"),
      with(R"("text":"t")", R"("Text":"t")"),
      with(R"("text":"t")", R"("text":"t","unknown":[1,{"a":null}])"),
      with(R"("flag":false)", R"("flag":false,"flag":true)"),
      with(R"("u8":1)", R"("u8":1,"text":"t")"),
      with(R"("text":"t","flag":false,)", R"("flag":false,"text":"t",)"),
      with(R"("text":"t",)", ""),
      with(R"("text":"t")", R"("text":"t",)"),
      with(R"(,"inners":[])", R"(,"inners":[],})"),
      with(R"("flag":false)", R"("flag" false)"),
      with(R"("text":"t",)", R"("text":"t" "flag":true,)"),
      // Booleans and null.
      with(R"("flag":false)", R"("flag":true)"),
      with(R"("flag":false)", R"("flag":fals)"),
      with(R"("flag":false)", R"("flag":falsey)"),
      with(R"("flag":false)", R"("flag":null)"),
      with(R"("flag":false)", R"("flag":0)"),
      with(R"("severity":"low")", R"("severity":"low","note":null,"asn":null)"),
      with(R"("severity":"low")", R"("severity":"low","note":nul)"),
      with(R"("severity":"low")", R"("severity":"low","note":nulls)"),
      with(R"("severity":"low")", R"("severity":"low","asn":"x")"),
      // Integers around the direct path's limits.
      with(R"("u8":1)", R"("u8":255)"),
      with(R"("u8":1)", R"("u8":256)"),
      with(R"("u8":1)", R"("u8":-1)"),
      with(R"("u8":1)", R"("u8":01)"),
      with(R"("u8":1)", R"("u8":0)"),
      with(R"("u8":1)", R"("u8":1.0)"),
      with(R"("u8":1)", R"("u8":1e2)"),
      with(R"("u8":1)", R"("u8":1E2)"),
      with(R"("u8":1)", R"("u8":-)"),
      with(R"("u16":2)", R"("u16":65536)"),
      with(R"("u32":3)", R"("u32":4294967296)"),
      with(R"("u64":4)", R"("u64":999999999999999999)"),
      with(R"("u64":4)", R"("u64":9999999999999999999)"),
      with(R"("u64":4)", R"("u64":18446744073709551615)"),
      with(R"("u64":4)", R"("u64":18446744073709551616)"),
      with(R"("u64":4)", R"("u64":184467440737095516150)"),
      with(R"("i64":5)", R"("i64":-0)"),
      with(R"("i64":5)", R"("i64":0)"),
      with(R"("i64":5)", R"("i64":-999999999999999999)"),
      with(R"("i64":5)", R"("i64":-9223372036854775808)"),
      with(R"("i64":5)", R"("i64":-9223372036854775809)"),
      with(R"("i64":5)", R"("i64":9223372036854775807)"),
      with(R"("i64":5)", R"("i64":9223372036854775808)"),
      with(R"("i64":5)", R"("i64":-01)"),
      with(R"("i64":5)", R"("i64":-1.5)"),
      with(R"("f32":1)", R"("f32":1e39)"),
      with(R"("f32":1)", R"("f32":null)"),
      // Identifiers, addresses and enumerations.
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0cg"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044x10b1-426f-9247-bb680e5fe0c8"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", R"(67e55044-10b1-426f-9247-bb680e5fe0\u0063)"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8a"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", R"(67e55044-10b1-426f-9247-bb680e5fe0c8\")"),
      with("67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247\"bb680e5fe0c8"),
      with(R"("address":"10.0.0.1")", R"("address":"::ffff:10.0.0.1")"),
      with(R"("address":"10.0.0.1")", R"("address":"10.0.0.256")"),
      with(R"("address":"10.0.0.1")", R"("address":"255.255.255.255")"),
      with(R"("address":"10.0.0.1")", R"("address":"010.0.0.1")"),
      with(R"("address":"10.0.0.1")", R"("address":"10.0.0")"),
      with(R"("address":"10.0.0.1")", R"("address":"10.0.0.1.")"),
      with(R"("address":"10.0.0.1")", R"("address":"10.0.0.1 ")"),
      with(R"("address":"10.0.0.1")", R"("address":"10.0.0.1\u0030")"),
      with(R"("address":"10.0.0.1")", R"("address":"\u0031.0.0.1")"),
      with(R"("address":"10.0.0.1")", R"("address":"1111111111111111111.0.0.1")"),
      with(R"("address":"10.0.0.1")", R"("address":"2001:db8::1")"),
      with(R"("address":"10.0.0.1")", R"("address":10)"),
      with(R"("address":"10.0.0.1")", R"("address":"10.0.0.1)"),
      with(R"("severity":"low")", R"("severity":"High")"),
      with(R"("severity":"low")", R"("severity":{"high":null})"),
      with(R"("severity":"low")", R"("severity":"hig\u0068")"),
      with(R"("severity":"low")", R"("severity":2)"),
      with(R"("severity":"low")", R"("severity":"lo")"),
      with(R"("severity":"low")", R"("severity":"lowe")"),
      with(R"("severity":"low")", R"("severity":"low\u0000")"),
      with(R"("severity":"low")", R"("severity":"")"),
      with(R"("severity":"low")", R"("severity":"critical")"),
      with(R"("severity":"low")", R"("severity":"low","severity_override":"critical")"),
      with(R"("severity":"low")", R"("severity":"low","severity_override":"criticall")"),
      with(R"("severity":"low")", R"("severity":"low","note":"\u00e9")"),
      // Nested table records, in lists, maps and optional members, in both forms.
      with(R"("inners":[])", R"("inners":[{"name":"a","count":1},["b",null,true]])"),
      with(R"("inners":[])", R"("inners":[{"count":1}])"),
      with(R"("inners":[])", R"("inners":[["b"]])"),
      with(R"("inners":[])", R"("inners":[["b",1,true,4]])"),
      with(R"("inners_by_name":{})", R"("inners_by_name":{"x":{"name":"x","flag":true}})"),
      with(R"("inners":[])", R"("inners":[],"extra":{"name":"e","count":4294967296})"),
      with(R"("inners":[])", R"("inners":[],"extra":{"name":"e","name":"f"})"),
      // The sequence form of the whole record, and values of the wrong kind.
      R"(["t",false,1,2,3,4,5,1,"67e55044-10b1-426f-9247-bb680e5fe0c8","10.0.0.1","low",)"
      R"(null,null,null,[],[],[],[],null,{},{},{},[],null])",
      R"(["t",false])",
      "[]",
      "{}",
      "\"text\"",
      "",
      " ",
      "\xef\xbb\xbf{}",
  };
  for (const std::string& text : cases) expect_same_outcome(text);
}

// Every prefix and many one-byte changes of a full text: whatever the damage, both readers
// give the same answer.
TEST(RecordFieldsTest, TableReaderAgreesWithGenericReaderOnDamagedTexts) {
  const std::string full = write_record_json(populated());
  for (size_t length = 0; length < full.size(); ++length) {
    expect_same_outcome(std::string_view(full).substr(0, length));
  }
  const std::string replacements = " \"\\09-.e}],:nx\x80";
  for (size_t at = 0; at < full.size(); ++at) {
    for (char c : replacements) {
      std::string damaged = full;
      if (damaged[at] == c) continue;
      damaged[at] = c;
      expect_same_outcome(damaged);
    }
  }
}

// The table reader first reads members in the writer's order and layout, then hands the rest
// of the object to its general loop. Wherever that hand-over falls (a blank, a repeated or
// unknown key, a member out of place, a key spelled with an escape, a damaged value), the
// answer is the generic reader's.
TEST(RecordFieldsTest, TableReaderAgreesWhereTheWritersLayoutStops) {
  const std::string full = write_record_json(populated());
  const std::vector<std::string> insertions = {" ",
                                               "\n",
                                               R"("text":"again",)",
                                               R"("zz":1,)",
                                               R"("u8":7,)",
                                               R"("inners":[],)",
                                               R"("\u0074ext":"t",)",
                                               R"("extra":null,)"};
  size_t boundaries = 0;
  for (size_t at = 0; at < full.size(); ++at) {
    // Each member's key, at any depth: right behind a comma or an opening brace.
    if (full[at] != ',' && full[at] != '{') continue;
    if (at + 1 >= full.size() || full[at + 1] != '"') continue;
    ++boundaries;
    for (const std::string& inserted : insertions) {
      std::string text = full;
      text.insert(at + 1, inserted);
      expect_same_outcome(text);
      // The same before the comma: a blank there, or a key with no comma before it.
      if (full[at] == ',') {
        text = full;
        text.insert(at, inserted == " " || inserted == "\n"
                            ? inserted
                            : "," + inserted.substr(0, inserted.size() - 1));
        expect_same_outcome(text);
      }
    }
    // The member's value replaced by one of the wrong kind, which the reader must refuse at
    // the same place on either path.
    const size_t colon = full.find(':', at);
    if (colon != std::string::npos) {
      std::string text = full;
      text.insert(colon + 1, "{}");
      expect_same_outcome(text);
    }
  }
  // Behind the last member of each object: a blank, a repeated, unknown or trailing member.
  size_t ends = 0;
  for (size_t at = 0; at < full.size(); ++at) {
    if (full[at] != '}') continue;
    ++ends;
    for (std::string_view inserted : {" ", ",", R"(,"zz":1)", R"(,"text":"x")", R"(,"name":"x")"}) {
      std::string text = full;
      text.insert(at, inserted);
      expect_same_outcome(text);
    }
  }
  // Every member of the record and of its nested records was tried.
  EXPECT_GT(boundaries, 25u);
  EXPECT_GT(ends, 2u);
}

// A record reader skips building a record's defaults only for the object that was just built
// with them: another object, or the same address read as another type, is reset first.
TEST(RecordFieldsTest, FreshMarkNamesOneObjectOfOneType) {
  JsonReader reader("{}");
  TableSample sample;
  TableSample other;
  reader.mark_fresh(sample);
  EXPECT_FALSE(reader.take_fresh(other));
  EXPECT_FALSE(reader.take_fresh(sample));  // the mark was taken by the first question
  reader.mark_fresh(sample);
  EXPECT_FALSE(reader.take_fresh(sample.text));  // same address, another type
  reader.mark_fresh(sample);
  EXPECT_TRUE(reader.take_fresh(sample));
  EXPECT_FALSE(reader.take_fresh(sample));

  // A record that is not fresh is reset by its reader: members absent from the text take
  // their defaults, not what the object held.
  Result<TableSample> full = read_record_json<TableSample>(write_record_json(populated()));
  ASSERT_TRUE(full.ok()) << full.error().message;
  TableSample used = full.value();
  JsonReader minimal_reader(kMinimal);
  ASSERT_TRUE(read_json_value(static_cast<ValueReader&>(minimal_reader), used).ok());
  Result<TableSample> fresh = read_record_json<TableSample>(kMinimal);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  EXPECT_EQ(write_record_json(used), write_record_json(fresh.value()));
  EXPECT_FALSE(used.extra.has_value());
}

TEST(RecordFieldsTest, MemberKindsFollowTheTable) {
  struct Row {
    std::optional<int64_t> optional_value;
    int64_t required_value = 0;
    std::optional<int64_t> defaulted_value;
  };
  constexpr auto kTable =
      field_table<Row>("struct Row", field("optional_value", &Row::optional_value),
                       field("required_value", &Row::required_value),
                       defaulted_field("defaulted_value", &Row::defaulted_value));
  static_assert(kTable.kSize == 3);
  EXPECT_EQ(kTable.members[0].name, "optional_value");
  EXPECT_EQ(kTable.members[0].kind, MemberKind::kOptional);
  EXPECT_EQ(kTable.members[1].kind, MemberKind::kRequired);
  EXPECT_EQ(kTable.members[2].kind, MemberKind::kDefaulted);
  EXPECT_EQ(kTable.shape().expected, "struct Row");
  EXPECT_EQ(kTable.shape().members.size(), 3u);
}

}  // namespace
}  // namespace velk::records
