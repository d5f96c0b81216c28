// Values read whole before their type is known, their conversions, and internally tagged
// values built on them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records/json_reader.h"
#include "core/records/json_test_records.h"
#include "core/records/json_writer.h"

namespace velk::records {
namespace {

// Reads one value and requires that nothing but that value is in the text. The checks are EXPECT
// and not ASSERT because ASSERT can return only from a function with no result, so after a failure
// the test goes on with whatever was read.
BufferedValue buffer(std::string_view text) {
  JsonReader reader(text);
  BufferedValue value;
  Status status = reader.read_buffered(value);
  EXPECT_TRUE(status.ok()) << status.error().message;
  EXPECT_TRUE(reader.finish().ok());
  return value;
}

// Converts `json` (read whole first) to T: "=" and T's text, or the conversion's message.
template <class T>
std::string convert(std::string_view json) {
  // The buffered value stays in scope for as long as the reader built over it.
  const BufferedValue value = buffer(json);
  BufferedReader reader(value);
  T out{};
  // The cast selects the reading code for the ValueReader interface, the same type that record
  // callbacks receive, so nested members and top-level values take one path.
  Status status = read_json_value(static_cast<ValueReader&>(reader), out);
  if (!status.ok()) {
    // A buffered value has lost its place in the text. Its errors carry this code, and the
    // messages expected below have no line or column.
    EXPECT_EQ(status.error().code, kUnplacedErrorCode);
    return status.error().message;
  }
  // The "=" keeps a converted value apart from an error message in a single string, so one
  // comparison covers both outcomes.
  return "=" + write_record_json(out);
}

// Holds a pointer to one instantiation of convert, which lets a single table mix target types.
struct ConvertCase {
  std::string (*convert)(std::string_view);
  std::string input;
  std::string expected;
};

// The rows sit on the edges of the 64-bit ranges: 18446744073709551615 is the largest unsigned
// value and one more falls back to floating point, as does one below -9223372036854775808. "-0" is
// a float because an integer would lose its sign, and a fraction or exponent makes a float even
// when the value is whole.
TEST(BufferedValueTest, NumberKindsStayApart) {
  struct Case {
    const char* input;
    BufferedValue::Kind kind;
  };
  const Case cases[] = {
      {"18446744073709551615", BufferedValue::Kind::kUnsigned},
      {"18446744073709551616", BufferedValue::Kind::kFloat},
      {"-0", BufferedValue::Kind::kFloat},
      {"-1", BufferedValue::Kind::kSigned},
      {"-9223372036854775808", BufferedValue::Kind::kSigned},
      {"-9223372036854775809", BufferedValue::Kind::kFloat},
      {"1.0", BufferedValue::Kind::kFloat},
      {"1e2", BufferedValue::Kind::kFloat},
      {"\"x\"", BufferedValue::Kind::kText},
      {"null", BufferedValue::Kind::kUnit},
      {"[]", BufferedValue::Kind::kSequence},
      {"{}", BufferedValue::Kind::kMap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(buffer(c.input).kind, c.kind);
  }
}

TEST(BufferedValueTest, ObjectsKeepOrderAndDuplicates) {
  const BufferedValue v = buffer(R"({"b":1,"a":"x\u0041","b":[true]})");
  // ASSERT ends the test on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(v.map.size(), 3u);
  EXPECT_EQ(v.map[0].name, "b");
  EXPECT_EQ(v.map[1].name, "a");
  EXPECT_EQ(v.map[1].value.text, "xA");
  EXPECT_EQ(v.map[2].name, "b");
  EXPECT_EQ(v.map[2].value.kind, BufferedValue::Kind::kSequence);
  EXPECT_EQ(describe(v.map[2].value.sequence[0]), "boolean `true`");
}

// Two kinds of refusal are kept apart. An integer outside the target's range is an invalid value,
// as 70000 is for u16 with its maximum of 65535, while a value of the wrong kind is an invalid
// type, which includes 2.0 for u32. A float target does accept an integer, so -7 becomes -7.0. An
// optional takes null as empty and hands anything else to its inner type, whose name then appears
// in the message.
TEST(BufferedValueTest, Conversions) {
  using Pair = std::pair<core::InventoryStatus, std::optional<std::string>>;
  // The object and array forms of a record differ in what may be left out. As an object, Inner
  // needs just "name"; as an array it needs "count" as well, even if null, and may drop the
  // trailing "flag". An array that is too short is reported against the expected shape, one that
  // is too long by its full length: four elements for Inner give "invalid length 4".
  const std::vector<ConvertCase> cases = {
      {convert<std::string>, R"("a\u0062")", R"(="ab")"},
      {convert<std::string>, "1", "invalid type: integer `1`, expected a string"},
      {convert<std::optional<std::string>>, "null", "=null"},
      {convert<std::optional<uint32_t>>, "null", "=null"},
      {convert<std::optional<bool>>, "null", "=null"},
      {convert<std::optional<IpAddress>>, "null", "=null"},
      {convert<std::optional<testing::Inner>>, "null", "=null"},
      {convert<std::optional<bool>>, "0", "invalid type: integer `0`, expected a boolean"},
      {convert<bool>, "\"true\"", "invalid type: string \"true\", expected a boolean"},
      {convert<uint16_t>, "70000", "invalid value: integer `70000`, expected u16"},
      {convert<uint32_t>, "4294967295", "=4294967295"},
      {convert<uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {convert<uint32_t>, "-1", "invalid value: integer `-1`, expected u32"},
      {convert<uint32_t>, "2.0", "invalid type: floating point `2.0`, expected u32"},
      {convert<int64_t>, "-7", "=-7"},
      {convert<int64_t>, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {convert<float>, "-7", "=-7.0"},
      {convert<float>, "\"x\"", "invalid type: string \"x\", expected f32"},
      // Enumerations: a text, or an object with one member whose value is null or {}.
      {convert<ai::LaunchItemChange>, R"("added")", R"(="added")"},
      {convert<ai::LaunchItemChange>, R"({"modified":null})", R"(="modified")"},
      {convert<ai::LaunchItemChange>, R"({"modified":{}})", R"(="modified")"},
      {convert<ai::LaunchItemChange>, R"({"modified":1})",
       "invalid type: integer `1`, expected unit"},
      {convert<ai::LaunchItemChange>, R"({"modified":{"a":null}})",
       "invalid type: map, expected unit"},
      {convert<ai::LaunchItemChange>, R"({"added":null,"modified":null})",
       "invalid value: map, expected map with a single key"},
      {convert<ai::LaunchItemChange>, "{}", "invalid value: map, expected map with a single key"},
      {convert<ai::LaunchItemChange>, "null", "invalid type: null, expected string or map"},
      {convert<ai::LaunchItemChange>, R"("Added")",
       "unknown variant `Added`, expected `added` or `modified`"},
      {convert<ai::LaunchItemChange>, R"({"Added":1})",
       "unknown variant `Added`, expected `added` or `modified`"},
      {convert<core::TransportProtocol>, "6", "invalid type: integer `6`, expected string or map"},
      {convert<core::LaunchItemKind>, R"("agent")",
       "unknown variant `agent`, expected one of `user_agent`, `global_agent`, `daemon`, "
       "`login_item`"},
      // Lists and addresses.
      {convert<std::vector<std::string>>, "[]", "=[]"},
      {convert<std::vector<std::string>>, R"(["a",1])",
       "invalid type: integer `1`, expected a string"},
      {convert<std::vector<std::string>>, "{}", "invalid type: map, expected a sequence"},
      {convert<std::vector<IpAddress>>, R"(["10.0.0.1","::1"])", R"(=["10.0.0.1","::1"])"},
      {convert<IpAddress>, R"("10.0.0.256")", "invalid IP address syntax"},
      {convert<IpAddress>, "10", "invalid type: integer `10`, expected IP address"},
      {convert<Uuid>, R"("abc")",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      // Records: the key rules of the object form, the sequence form with its own count.
      {convert<testing::Inner>, R"({"name":"a","x":1})",
       R"(={"name":"a","count":null,"flag":false})"},
      {convert<testing::Inner>, R"({"count":1})", "missing field `name`"},
      {convert<testing::Inner>, R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {convert<testing::Inner>, R"(["a",null])", R"(={"name":"a","count":null,"flag":false})"},
      {convert<testing::Inner>, R"(["a"])",
       "invalid length 1, expected struct Inner with 3 elements"},
      {convert<testing::Inner>, R"(["a",null,true,1])",
       "invalid length 4, expected 3 elements in sequence"},
      {convert<testing::Inner>, "true", "invalid type: boolean `true`, expected struct Inner"},
      {convert<Pair>, R"(["complete",null,1])",
       "invalid length 3, expected 2 elements in sequence"},
      {convert<Pair>, R"(["complete"])", "invalid length 1, expected a tuple of size 2"},
      {convert<std::array<uint8_t, 32>>, "[1]", "invalid length 1, expected an array of length 32"},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.convert(c.input), c.expected);
  }
}

// ---- Internally tagged values ------------------------------------------------------------

constexpr std::string_view kEventCases[] = {"launch_item", "parent_child"};

// The outcome of the first reading step: which case the tag named, as an index into kEventCases,
// and the remaining data, still unconverted.
struct Tagged {
  // 0 is also the index of "launch_item", so the value says something only after a successful
  // read.
  size_t case_index = 0;
  BufferedValue content;
};

// Returns the error message, or an empty string on success.
std::string read_tagged(std::string_view text, Tagged& out) {
  JsonReader reader(text);
  Status status = reader.read_internally_tagged(
      "kind", kEventCases, "internally tagged enum LocalHostEvent", out.case_index, out.content);
  // The check for trailing text runs only after a good read, so it cannot replace the first error.
  if (status.ok()) status = reader.finish();
  return status.ok() ? "" : status.error().message;
}

// These errors arise while the text is being read, so they do carry a position. It is that of the
// last byte consumed: in {"kind":1} the number is column 9, whereas an object as the tag is
// reported at column 8, before its brace is taken. The repeated tag is refused at column 28, the
// end of the second key, without looking at its value. Broken JSON in a member ahead of the tag is
// reported too, since that member has to be read to reach the tag.
TEST(InternallyTaggedTest, Errors) {
  // Lists the names in the order of kEventCases.
  const std::string cases = "`launch_item` or `parent_child`";
  const struct {
    const char* input;
    std::string expected;
  } rows[] = {
      {R"({"kind":"launch_item","kind":"launch_item"})",
       "duplicate field `kind` at line 1 column 28"},
      {R"({"item":1})", "missing field `kind` at line 1 column 10"},
      {R"({"kind":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"kind":{"launch_item":null}})",
       "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"kind":"Launch_item"})",
       "unknown variant `Launch_item`, expected " + cases + " at line 1 column 21"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {"null",
       "invalid type: null, expected internally tagged enum LocalHostEvent at line 1 column 4"},
      {R"("launch_item")",
       "invalid type: string \"launch_item\", expected internally tagged enum LocalHostEvent at "
       "line 1 column 13"},
      {"x", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"item":[1,}, "kind":"launch_item"})", "expected value at line 1 column 12"},
      {R"({"item":[1,], "kind":"launch_item"})", "trailing comma at line 1 column 12"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    // A fresh object for each row, so nothing is left over from the row before.
    Tagged tagged;
    EXPECT_EQ(read_tagged(row.input, tagged), row.expected);
  }
}

// A case of a tagged value: the members of the ParentChild case, unknown members refused.
struct ParentChild {
  testing::Inner parent;
  testing::Inner child;
};
// The position of a member here is the index that read_record gives to its callback. It has to
// agree with the argument order of read_nth below and with the element order of the array form.
constexpr MemberSpec kParentChildMembers[] = {{"parent"}, {"child"}};
constexpr RecordShape kParentChildShape{"struct variant LocalHostEvent::ParentChild",
                                        kParentChildMembers, UnknownMembers::kReject};

// Works in two steps: the tag is found and the rest buffered, then the rest is converted as the
// members of the case. The result is an error with a position from the first step, "case N" for
// another case, an error without a position from the second step, or "=" and the two names.
std::string read_parent_child(std::string_view text) {
  Tagged tagged;
  const std::string error = read_tagged(text, tagged);
  if (!error.empty()) return error;
  if (tagged.case_index != 1) return "case " + std::to_string(tagged.case_index);
  ParentChild out;
  // The tag is no longer part of the content. Otherwise kReject would refuse "kind" as unknown,
  // and the array form would count one element more: with the tag and one member the error speaks
  // of length 1.
  BufferedReader reader(tagged.content);
  Status status = reader.read_record(kParentChildShape, [&](size_t i, ValueReader& v) {
    return read_nth(i, v, out.parent, out.child);
  });
  if (!status.ok()) return status.error().message;
  return "=" + out.parent.name + "," + out.child.name;
}

// The tag may come first or last in an object but must be the first element of an array. Unknown
// members are refused at the level of the case, yet Inner ignores its own "extra". Members are
// converted as they are met, which decides the error that wins: with two empty "parent" objects
// the first fails on its missing "name" before the duplicate is noticed, and an unknown "note" is
// reported before the absent "child".
TEST(InternallyTaggedTest, CaseMembers) {
  const struct {
    const char* input;
    const char* expected;
  } rows[] = {
      {R"({"kind":"parent_child","parent":{"name":"p"},"child":{"name":"c"}})", "=p,c"},
      {R"({"parent":{"name":"p"},"child":{"name":"c"},"kind":"parent_child"})", "=p,c"},
      {R"({"parent":{"name":"p","extra":1},"child":["c",null],"kind":"parent_child"})", "=p,c"},
      {R"(["parent_child",{"name":"p"},{"name":"c"}])", "=p,c"},
      {R"(["parent_child",{"name":"p"}])",
       "invalid length 1, expected struct variant LocalHostEvent::ParentChild with 2 elements"},
      {R"(["parent_child",{"name":"p"},{"name":"c"},null])",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"parent_child","parent":{"name":"p"},"note":1})",
       "unknown field `note`, expected `parent` or `child`"},
      {R"({"kind":"parent_child","parent":{"name":"p"}})", "missing field `child`"},
      {R"({"kind":"parent_child"})", "missing field `parent`"},
      {R"({"kind":"parent_child","parent":{},"parent":{}})", "missing field `name`"},
      {R"({"kind":"launch_item"})", "case 0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(read_parent_child(row.input), row.expected);
  }
}

}  // namespace
}  // namespace velk::records
