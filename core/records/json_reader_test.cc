/*
 * Checks which texts the JSON reader accepts for a range of types, and the exact wording, line and
 * column of its errors. Most tests are tables whose rows pair an input with an instantiation of
 * outcome<T>, which reads the input as T and returns either "=" plus the value written back as
 * JSON or the error message; run compares that with the expected text. The small records at the
 * top supply shapes with different member rules, and their read_json_value and write_json_value
 * overloads connect them to the reader and writer. Accepted values are judged by their rewritten
 * form, so a change in the writer's format also shows here. The byte-array and peek tests drive
 * JsonReader directly, because they also look at what the reader does around a value.
 */
#include "core/records/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/records/json_test_records.h"
#include "core/records/json_writer.h"

namespace velk::records {
namespace {

// A domain record with one member of each kind: required, optional, defaulted.
struct Probe {
  // Required, and the first entry of kProbeMembers, so it is the first field reported missing for
  // `{}`.
  uint16_t port = 0;
  std::string name;
  // May be absent or null in the object form. In the array form it has to hold its place with
  // null, because level comes after it.
  std::optional<std::string> note;
  // Required even though it has an initializer here: its entry in kProbeMembers carries no kind,
  // and an object without it fails with "missing field `level`".
  core::Severity level = core::Severity::kLow;
  // May be left out, but an explicit null is an error, unlike for note.
  std::vector<std::string> tags;  // defaulted
  bool on = false;                // defaulted
};

// The order is part of the contract. An entry's index is what read_record hands to the callback,
// elements of the array form are matched to it by position, and missing fields are reported by it.
// Keep it in step with the read_nth arguments in read_json_value.
constexpr MemberSpec kProbeMembers[] = {
    {"port"},
    {"name"},
    {"note", MemberKind::kOptional},
    {"level"},
    {"tags", MemberKind::kDefaulted},
    {"on", MemberKind::kDefaulted},
};
// The text "struct Probe" appears word for word in the invalid-type and invalid-length messages.
// No third argument is given, and unknown members of this record are skipped instead of refused.
constexpr RecordShape kProbeShape{"struct Probe", kProbeMembers};

// Writes the six members in a fixed order whatever the order of the input, with null for an absent
// note, so differently arranged inputs of equal meaning share one expected text.
void write_json_value(JsonWriter& w, const Probe& v) {
  w.open_object()
      .member("port", v.port)
      .member("name", v.name)
      .member("note", v.note)
      .member("level", v.level)
      .member("tags", v.tags)
      .member("on", v.on)
      .close();
}

Status read_json_value(ValueReader& r, Probe& v) {
  // Members the input doesn't mention would otherwise keep whatever the caller's object held;
  // after the reset they show the defaults declared in the struct.
  v = Probe{};
  return r.read_record(kProbeShape, [&](size_t i, ValueReader& m) {
    // Index i selects the i-th target after m, so 0 reads port and 5 reads on. Swapping two
    // arguments would send a member's value to the wrong field.
    return read_nth(i, m, v.port, v.name, v.note, v.level, v.tags, v.on);
  });
}

// An AI-style record: unknown members are refused.
struct Strict {
  uint8_t a = 0;
  std::optional<std::string> b;
  // Read and written through Strict3 alone. Strict's own shape doesn't list it, which is why
  // `{"a":1,"c":2}` is refused for Strict.
  bool c = false;
};
// Two names, so a refusal says "expected `a` or `b`"; the three names of the next table produce
// "expected one of `a`, `b`, `c`" instead.
constexpr MemberSpec kStrictMembers[] = {{"a"}, {"b", MemberKind::kOptional}};
constexpr MemberSpec kStrict3Members[] = {{"a"}, {"b", MemberKind::kOptional}, {"c"}};
constexpr RecordShape kStrictShape{"struct Strict", kStrictMembers, UnknownMembers::kReject};
constexpr RecordShape kStrict3Shape{"struct Strict3", kStrict3Members, UnknownMembers::kReject};
// A shape without members covers the third wording, "there are no fields", and shows that both
// `{}` and `[]` are complete values for it.
constexpr RecordShape kEmptyShape{"struct Empty", {}, UnknownMembers::kReject};

// Reuses the fields of Strict but is a type of its own, so overload resolution prefers the Strict3
// functions and with them the three-member shape.
struct Strict3 : Strict {};
struct Empty {};

void write_json_value(JsonWriter& w, const Strict& v) {
  w.open_object().member("a", v.a).member("b", v.b).close();
}
void write_json_value(JsonWriter& w, const Strict3& v) {
  w.open_object().member("a", v.a).member("b", v.b).member("c", v.c).close();
}
// Writes a fixed word because there is no content to show; an expected `="empty"` means just that
// the input was accepted.
void write_json_value(JsonWriter& w, const Empty&) { w.write_string("empty"); }

Status read_json_value(ValueReader& r, Strict& v) {
  return r.read_record(kStrictShape,
                       [&](size_t i, ValueReader& m) { return read_nth(i, m, v.a, v.b); });
}
Status read_json_value(ValueReader& r, Strict3& v) {
  return r.read_record(kStrict3Shape,
                       [&](size_t i, ValueReader& m) { return read_nth(i, m, v.a, v.b, v.c); });
}
Status read_json_value(ValueReader& r, Empty&) {
  // The shape has no index to dispatch on, so the callback has nothing to read and its success
  // status is a formality.
  return r.read_record(kEmptyShape, [](size_t, ValueReader&) { return Status(); });
}

// Any JSON value, read whole.
struct Any {
  // Holds the parsed value itself, so reading it builds every nested level. That makes this type
  // suitable for measuring the nesting budget.
  BufferedValue value;
};
// The content is not written back. Rows using this type can tell acceptance from an error but not
// one accepted value from another.
void write_json_value(JsonWriter& w, const Any&) { w.write_string("any"); }
Status read_json_value(ValueReader& r, Any& v) { return r.read_buffered(v.value); }

// A record whose member is converted from a buffered value, as tagged values are.
struct Late {
  uint16_t v = 0;
};
// The optional w exists to put something after v: whether a comma or the closing brace follows v
// decides which column a conversion error gets.
constexpr MemberSpec kLateMembers[] = {{"v"}, {"w", MemberKind::kOptional}};
constexpr RecordShape kLateShape{"struct Late", kLateMembers};
void write_json_value(JsonWriter& w, const Late& v) { w.open_object().member("v", v.v).close(); }
Status read_json_value(ValueReader& r, Late& v) {
  return r.read_record(kLateShape, [&](size_t i, ValueReader& m) -> Status {
    // Index 1 is w. Its value still has to be consumed so that the reader stands behind it, but
    // nothing keeps it.
    if (i == 1) return m.skip_value();
    BufferedValue buffered;
    // Syntax errors inside the value surface here, from the text reader and with its own position.
    // `{"v":[1,` therefore fails at column 8, the end of the text.
    VELK_RETURN_IF_ERROR(m.read_buffered(buffered));
    // The conversion runs on the buffered value, away from the text, so a range error such as
    // 70000 for u16 arises without a place in the input and is given one later by the enclosing
    // read.
    BufferedReader converted(buffered);
    return converted.read_u16(v.v);
  });
}

// "=" and the rewritten text for an accepted text, the read error's text otherwise.
template <class T>
std::string outcome(std::string_view text) {
  // Takes the text as one complete document, so anything but whitespace behind the value turns an
  // otherwise good read into "trailing characters".
  Result<T> read = read_record_json<T>(text);
  if (!read.ok()) {
    // Checked for each failing row, whatever its message. As an EXPECT it lets the function go on
    // and return the message, so a wrong code and a wrong text are both reported.
    EXPECT_EQ(read.error().code, kReadErrorCode);
    return read.error().message;
  }
  // The prefix keeps the two kinds of result apart: a string value that happened to read like an
  // error message would still start with "=".
  return "=" + write_record_json(read.value());
}

struct ReadCase {
  // A plain function pointer hides T, which lets one table mix rows of different types, as the
  // string table does with text, opt_text and u16.
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;
};

// Goes on after a mismatch, so one run lists all the failing rows, each labelled with its input by
// the scoped trace.
void run(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.read(c.input), c.expected);
  }
}

// These short names stand in the first column of the tables. A new type under test needs a line
// here and, if it is a local record, its read and write overloads above.
constexpr auto u8 = &outcome<uint8_t>;
constexpr auto u16 = &outcome<uint16_t>;
constexpr auto u32 = &outcome<uint32_t>;
constexpr auto u64 = &outcome<uint64_t>;
constexpr auto i64 = &outcome<int64_t>;
constexpr auto f32 = &outcome<float>;
constexpr auto boolean = &outcome<bool>;
// Parameters and loop variables called text appear further down and hide this constant inside
// their scopes.
constexpr auto text = &outcome<std::string>;
constexpr auto opt_text = &outcome<std::optional<std::string>>;
constexpr auto uuid = &outcome<Uuid>;
constexpr auto address = &outcome<IpAddress>;
constexpr auto severity = &outcome<core::Severity>;
constexpr auto protocol = &outcome<core::TransportProtocol>;
constexpr auto entity = &outcome<ai::EntityKind>;
constexpr auto mode = &outcome<ai::PayloadMode>;
constexpr auto event = &outcome<ai::EventKind>;
constexpr auto section = &outcome<core::InventorySection>;
constexpr auto probe = &outcome<Probe>;
constexpr auto strict = &outcome<Strict>;
constexpr auto strict3 = &outcome<Strict3>;
constexpr auto empty = &outcome<Empty>;
constexpr auto any = &outcome<Any>;
constexpr auto late = &outcome<Late>;
// A fixed-size array: unlike the vector types below, it accepts one length alone, and both 2 and
// 33 elements are errors.
constexpr auto salt = &outcome<std::array<uint8_t, 32>>;
constexpr auto pair = &outcome<std::pair<core::InventoryStatus, std::optional<std::string>>>;
constexpr auto text_list = &outcome<std::vector<std::string>>;
constexpr auto text_set = &outcome<std::set<std::string>>;
constexpr auto counts = &outcome<std::map<std::string, int64_t>>;
constexpr auto sections = &outcome<std::map<core::InventorySection, bool>>;

// Two kinds of refusal are kept apart. An integer outside the target's range is an "invalid
// value", as 65536 for u16, while a token of another kind is an "invalid type". A number with a
// fraction or exponent counts as floating point even if it is whole, so `80.0` and `1e2` fail. So
// does `-0`, and so does an integer that fits neither 64-bit form: 18446744073709551616, one above
// the u64 maximum, is reported as 1.8446744073709552e19.
TEST(JsonReaderTest, Integers) {
  // The column is that of the last character consumed. The string `"80"` is read through its
  // closing quote, giving 4, but an array or object is refused before its bracket is taken: `[1]`
  // gives 0, and ` {}` gives 1 for the leading space.
  run({
      {u16, "65535", "=65535"},
      {u16, "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {u16, "-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {u16, "80.0", "invalid type: floating point `80.0`, expected u16 at line 1 column 4"},
      {u16, "1e2", "invalid type: floating point `100.0`, expected u16 at line 1 column 3"},
      {u16, "-0", "invalid type: floating point `-0.0`, expected u16 at line 1 column 2"},
      {u16, "\"80\"", "invalid type: string \"80\", expected u16 at line 1 column 4"},
      {u16, "null", "invalid type: null, expected u16 at line 1 column 4"},
      {u16, "true", "invalid type: boolean `true`, expected u16 at line 1 column 4"},
      {u16, "[1]", "invalid type: sequence, expected u16 at line 1 column 0"},
      {u16, " {}", "invalid type: map, expected u16 at line 1 column 1"},
      {u8, "255", "=255"},
      {u8, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {u32, "4294967295", "=4294967295"},
      {u32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {u32, "2.0", "invalid type: floating point `2.0`, expected u32 at line 1 column 3"},
      {u64, "18446744073709551615", "=18446744073709551615"},
      {u64, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {u64, "0.000012", "invalid type: floating point `0.000012`, expected u64 at line 1 column 8"},
      {u64, "1e-7", "invalid type: floating point `1e-7`, expected u64 at line 1 column 4"},
      {i64, "-9223372036854775808", "=-9223372036854775808"},
      {i64, "9223372036854775807", "=9223372036854775807"},
      {i64, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {i64, "-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
  });
}

// Text that stops in the middle of a number is an EOF error at its last column, while a wrong
// character is an "invalid number" at that character: compare `1.` at 2 with `1.x` at 3. These
// come before any type check, so u16 serves for all rows.
TEST(JsonReaderTest, NumberSyntax) {
  // Too large is an error but too small is not: `1e400` is out of range, `1e-400` becomes 0.0 and
  // then fails as a floating point. An enormous exponent is refused before its digits end, at
  // column 12 of the 13 in `1e99999999999`, unless the digits before it are zero, as in
  // `0e99999999999`.
  run({
      {u16, "", "EOF while parsing a value at line 1 column 0"},
      {u16, "  ", "EOF while parsing a value at line 1 column 2"},
      {u16, "x", "expected value at line 1 column 1"},
      {u16, "+1", "expected value at line 1 column 1"},
      {u16, "01", "invalid number at line 1 column 2"},
      {u16, "1.", "EOF while parsing a value at line 1 column 2"},
      {u16, "1.x", "invalid number at line 1 column 3"},
      {u16, "1e", "EOF while parsing a value at line 1 column 2"},
      {u16, "1e+", "EOF while parsing a value at line 1 column 3"},
      {u16, "1ex", "invalid number at line 1 column 3"},
      {u16, "-", "EOF while parsing a value at line 1 column 1"},
      {u16, "-x", "invalid number at line 1 column 2"},
      {u16, "1 2", "trailing characters at line 1 column 3"},
      {u16, "1e400", "number out of range at line 1 column 5"},
      {u16, "-1e400", "number out of range at line 1 column 6"},
      {u16, "1e99999999999", "number out of range at line 1 column 12"},
      {u16, "0e99999999999",
       "invalid type: floating point `0.0`, expected u16 at line 1 column 13"},
      {u16, "1e-400", "invalid type: floating point `0.0`, expected u16 at line 1 column 6"},
      {u16, "nul", "EOF while parsing a value at line 1 column 3"},
      {u16, "nulx", "expected ident at line 1 column 4"},
  });
}

// Byte arrays take a shortcut on the text reader; the general sequence read of u8 values is
// its oracle: the same bytes, or the same error at the same place, and the same position
// after, for compact arrays and for every way an element or separator can stray from them.
TEST(JsonReaderTest, ByteArraysReadAsTheGeneralSequenceDoes) {
  // Reads one text twice with fresh readers, once by each path, and compares everything a caller
  // could observe. Neither path is held to a fixed expectation here; the tables elsewhere do that.
  const auto compare = [](const std::string& text) {
    SCOPED_TRACE(text);
    JsonReader quick(text);
    // The leftover 9 must disappear on success. If only one of the paths cleared the vector first,
    // the contents would differ.
    std::vector<uint8_t> quick_bytes{9};
    // The argument's static type is JsonReader, which is what selects the shortcut for byte
    // vectors.
    const Status quick_status = read_json_value(quick, quick_bytes);
    JsonReader general(text);
    std::vector<uint8_t> general_bytes{9};
    const Status general_status =
        read_json_value(static_cast<ValueReader&>(general), general_bytes);
    // Leaves the lambda when the paths disagree, since the code below asks both statuses for an
    // error or neither. The calling loops carry on with the next text.
    ASSERT_EQ(quick_status.ok(), general_status.ok());
    if (quick_status.ok()) {
      EXPECT_EQ(quick_bytes, general_bytes);
      // Equal bytes aren't enough: a shortcut that stopped one character early or late would
      // disturb whatever is read next. For `[1,2]x` both must stop at the same place, and finish
      // must then fail for both.
      EXPECT_EQ(quick.position(), general.position());
      EXPECT_EQ(quick.finish().ok(), general.finish().ok());
    } else {
      // Only the errors are compared after a failure; what the vectors hold by then is left open.
      EXPECT_EQ(quick_status.error().text(), general_status.error().text());
    }
  };
  // Picked by hand for the edges of a byte parser: 255 against 256, leading zeros, signs,
  // fractions and exponents behind valid digits, text ending within or after a number, whitespace
  // in each gap, and elements that aren't numbers.
  for (const char* text : {"[]",
                           "[0]",
                           "[0,1,9,10,99,100,199,200,249,250,255]",
                           " [ 1 , 2 ] ",
                           "[1,2]x",
                           "[256]",
                           "[1000]",
                           "[01]",
                           "[00]",
                           "[-1]",
                           "[-0]",
                           "[1.5]",
                           "[1e2]",
                           "[1E2]",
                           "[2.]",
                           "[1,]",
                           "[,1]",
                           "[1 2]",
                           "[1",
                           "[12",
                           "[",
                           "",
                           "1",
                           "{}",
                           "[\"a\"]",
                           "[null]",
                           "[[1]]",
                           "[1,[2]]",
                           "[255,256,1]",
                           "[1x]",
                           "[1-]",
                           "[1]]",
                           "[\t7\n]",
                           "[007]",
                           "[25 5]"}) {
    compare(text);
  }
  // Near misses mixed with valid bytes. The array has 18 entries and the one below has 6; the
  // literal moduli in the loop repeat those sizes, so an added entry needs its modulus raised or
  // it is never drawn, and a removed one would cause a read past the end.
  const char* const elements[] = {"0",   "7",   "42",  "255",   "256",  "999", "1000", "01", "-1",
                                  "1.5", "1e2", "3E1", "\"x\"", "null", "[]",  "true", "",   "12a"};
  const char* const separators[] = {",", ", ", " ,", "", ",,", "\n,"};
  // The fixed seed makes the 3,000 texts the same on each run, so a failure can be repeated.
  // Adding or removing a call to random() changes all the texts after it.
  std::mt19937_64 random(3);
  for (int round = 0; round < 3'000; ++round) {
    std::string text = random() % 8 == 0 ? " [" : "[";
    // Between 0 and 5 elements, short enough that many texts are still valid arrays and both
    // outcomes get exercised.
    const size_t count = random() % 6;
    for (size_t i = 0; i < count; ++i) {
      // Three times out of four this is a plain comma, which keeps long valid stretches in the
      // texts; otherwise any table entry may come up, the plain comma among them.
      if (i > 0) text += random() % 4 == 0 ? separators[random() % 6] : ",";
      // Plain numbers run from 0 to 299, so 256 to 299, 44 of the 300, are out of range for a byte
      // even when the table of odd elements isn't used.
      text += random() % 3 == 0 ? elements[random() % 18] : std::to_string(random() % 300);
    }
    // About one text in ten stays unclosed, to compare how the paths report the end of input.
    if (random() % 10 != 0) text += "]";
    compare(text);
  }
}

// A float accepts integer tokens, and here `-0` is valid and keeps its sign. Rounding to single
// precision happens silently: 18446744073709551615 comes back as 1.8446744e+19. Booleans take
// nothing but the two lowercase literals; `1` and `"true"` are type errors, and `True` already
// fails as a value at its first letter.
TEST(JsonReaderTest, FloatsAndBooleans) {
  run({
      {f32, "1", "=1.0"},
      {f32, "0.5", "=0.5"},
      {f32, "-0", "=-0.0"},
      {f32, "0.85", "=0.85"},
      {f32, "1e13", "=1e+13"},
      {f32, "3.4028235e38", "=3.4028235e+38"},
      {f32, "18446744073709551615", "=1.8446744e+19"},
      {f32, "1e39", "=null"},  // beyond single precision: an infinity, written as null
      {f32, "null", "invalid type: null, expected f32 at line 1 column 4"},
      {f32, "\"1\"", "invalid type: string \"1\", expected f32 at line 1 column 3"},
      {boolean, "false", "=false"},
      {boolean, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {boolean, "\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {boolean, "tru", "EOF while parsing a value at line 1 column 3"},
      {boolean, "trux", "expected ident at line 1 column 4"},
      {boolean, "True", "expected value at line 1 column 1"},
  });
}

// Columns count bytes, not characters: a quote, two bytes of é, three of U+200B and a quote end at
// column 7. Control characters and bad escapes are reported where they are met, but invalid UTF-8
// at the closing quote, so the single byte 0xFF gives 3. The bytes ED A0 80 would encode the
// surrogate U+D800, which UTF-8 doesn't allow.
TEST(JsonReaderTest, Strings) {
  // An escaped surrogate pair joins into one code point: d83d and de00 give 0x10000 + 0x3d * 0x400
  // + 0x200 = 0x1f600, four bytes in UTF-8. A half without its partner is an error. For an
  // optional, the first letter n commits the reader to null, so `nil` fails at column 2.
  run({
      {text, R"("a\u0069\/")", R"(="ai/")"},
      {text, R"("\ud83d\ude00")", "=\"\xf0\x9f\x98\x80\""},
      {text, R"("\b\f\n\r\t\"\\")", R"(="\b\f\n\r\t\"\\")"},
      {text, "\"\xc3\xa9\"", "=\"\xc3\xa9\""},
      {text, "null", "invalid type: null, expected a string at line 1 column 4"},
      {text, "[\"a\"]", "invalid type: sequence, expected a string at line 1 column 0"},
      {text, "\"abc", "EOF while parsing a string at line 1 column 4"},
      {text, "\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {text, "\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {text, R"("\x")", "invalid escape at line 1 column 3"},
      {text, R"("\)", "EOF while parsing a string at line 1 column 2"},
      {text, R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {text, R"("\u12x4")", "invalid escape at line 1 column 7"},
      {text, R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {text, R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {text, R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {text, R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {text, R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {text, "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {text, "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {opt_text, "null", "=null"},
      {opt_text, " \"x\" ", "=\"x\""},
      {opt_text, "nil", "expected ident at line 1 column 2"},
      // What an invalid-type message shows of a text: escapes as the error texts write them.
      {u16, R"("a\"b\\c\nd\u0000\u001f")",
       R"(invalid type: string "a\"b\\c\nd\0\u{1f}", expected u16 at line 1 column 24)"},
      {u16, "\"\xc3\xa9\xe2\x80\x8b\"",
       "invalid type: string \"\xc3\xa9\\u{200b}\", expected u16 at line 1 column 7"},
  });
}

// Both types read a complete string first and parse it afterwards, so the column is that of the
// closing quote wherever the fault lies. In the row with `z`, 36 is the place within the UUID's
// own text and 38 adds the two quotes.
TEST(JsonReaderTest, UuidsAndAddresses) {
  // Hyphenated, upper-case, plain, braced and URN spellings all have to come back in this one
  // form; the leading "=" is the marker added by outcome.
  const std::string canonical = R"(="67e55044-10b1-426f-9247-bb680e5fe0c8")";
  run({
      {uuid, R"("67e55044-10b1-426f-9247-bb680e5fe0c8")", canonical},
      {uuid, R"("67E55044-10B1-426F-9247-BB680E5FE0C8")", canonical},
      {uuid, R"("67e5504410b1426f9247bb680e5fe0c8")", canonical},
      {uuid, R"("{67e55044-10b1-426f-9247-bb680e5fe0c8}")", canonical},
      {uuid, R"("URN:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8")", canonical},
      {uuid, R"("67e55044-10b1-426f-9247-bb680e5fe0cz")",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
       "followed by [0-9a-fA-F-], found `z` at 36 at line 1 column 38"},
      {uuid, R"("67e5504410b1426f9247bb680e5fe0c")",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 31 at "
       "line 1 column 33"},
      {uuid, R"("67e55044-10b1-426f-9247bb680e5fe0c8")",
       "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 37"},
      {uuid, "1", "invalid type: integer `1`, expected a formatted UUID string at line 1 column 1"},
      {address, R"("10.0.0.1")", R"(="10.0.0.1")"},
      {address, R"("2001:DB8::1")", R"(="2001:db8::1")"},
      {address, R"("::ffff:10.0.0.1")", R"(="::ffff:10.0.0.1")"},
      {address, R"("::1.2.3.4")", R"(="::102:304")"},
      {address, R"("010.0.0.1")", "invalid IP address syntax at line 1 column 11"},
      {address, R"("1.2.3.256")", "invalid IP address syntax at line 1 column 11"},
      {address, R"("[::1]")", "invalid IP address syntax at line 1 column 7"},
      {address, R"("10.0.0.1:80")", "invalid IP address syntax at line 1 column 13"},
      {address, R"("fe80::1%en0")", "invalid IP address syntax at line 1 column 13"},
      {address, R"(" 10.0.0.1")", "invalid IP address syntax at line 1 column 11"},
      {address, "10", "invalid type: integer `10`, expected IP address at line 1 column 2"},
  });
}

// A variant is written either as a string or as an object with that name as its one key and null
// as the value. Other starts, null and numbers included, give "expected value" rather than a type
// error. Names are matched after escapes are decoded, without folding case or trimming spaces.
TEST(JsonReaderTest, Enumerations) {
  const std::string severities = "one of `low`, `medium`, `high`, `critical`";
  // An unknown name is reported at its closing quote, 6 for `"High"` and 7 behind a brace, before
  // the value is looked at. A second member is refused at the end of the first value, column 12 in
  // `{"high":null,"low":null}`, because the comma is not consumed.
  run({
      {severity, R"("high")", R"(="high")"},
      {severity, R"({"high":null})", R"(="high")"},
      {severity, " { \"high\" :\tnull\n} ", R"(="high")"},
      {severity, R"("hi\u0067h")", R"(="high")"},
      {severity, R"("High")",
       "unknown variant `High`, expected " + severities + " at line 1 column 6"},
      {severity, R"({"High":null})",
       "unknown variant `High`, expected " + severities + " at line 1 column 7"},
      {severity, "2", "expected value at line 1 column 1"},
      {severity, "null", "expected value at line 1 column 1"},
      {severity, "[\"high\"]", "expected value at line 1 column 1"},
      {severity, "", "EOF while parsing a value at line 1 column 0"},
      {severity, "{}", "expected value at line 1 column 2"},
      {severity, "{", "EOF while parsing an object at line 1 column 1"},
      {severity, "{1:null}", "key must be a string at line 1 column 2"},
      {severity, R"({"high"})", "expected `:` at line 1 column 8"},
      {severity, R"({"high",null})", "expected `:` at line 1 column 8"},
      {severity, R"({"high")", "EOF while parsing an object at line 1 column 7"},
      {severity, R"({"high":)", "EOF while parsing a value at line 1 column 8"},
      {severity, R"({"high":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {severity, R"({"high":true})",
       "invalid type: boolean `true`, expected unit at line 1 column 12"},
      {severity, R"({"high":nul})", "expected ident at line 1 column 12"},
      {severity, R"({"high":null,"low":null})", "expected value at line 1 column 12"},
      {severity, R"({"high":null)", "EOF while parsing an object at line 1 column 12"},
      {protocol, R"("sctp")", "unknown variant `sctp`, expected `tcp` or `udp` at line 1 column 6"},
      {protocol, R"("TCP")", "unknown variant `TCP`, expected `tcp` or `udp` at line 1 column 5"},
      {protocol, R"(" tcp")", "unknown variant ` tcp`, expected `tcp` or `udp` at line 1 column 6"},
      {mode, R"({"clues":null})", R"(="clues")"},
      {mode, R"({"clues":true})",
       "invalid type: boolean `true`, expected unit at line 1 column 13"},
      {entity, "{}", "expected value at line 1 column 2"},
      {event, R"({"file_read" :null})", R"(="file_read")"},
      {event, R"({1:null})", "key must be a string at line 1 column 2"},
      {event, R"({"file_read",null})", "expected `:` at line 1 column 13"},
      {event, R"({"file_read")", "EOF while parsing an object at line 1 column 12"},
      {entity, R"("App")",
       "unknown variant `App`, expected one of `app`, `host`, `ip`, `path`, `process`, `team`, "
       "`launch_item` at line 1 column 5"},
      {section, R"({"launch_items":null})", R"(="launch_items")"},
      {section, R"({"launch_items":1})",
       "invalid type: integer `1`, expected unit at line 1 column 17"},
      {section, R"({"launch_items":null,"processes":null})", "expected value at line 1 column 20"},
  });
}

// Members may come in any order, and keys are compared after escapes are decoded, with case.
// Unknown ones are skipped, even when repeated, as `Port` is. Missing fields can be judged only at
// the closing brace, so `{"port":1}` reports `name` at column 10; other errors stop the read where
// they occur, so `{"port":null,"port":2}` fails on the null and not on the duplicate.
TEST(JsonReaderTest, RecordObjectForm) {
  // What the three required members alone produce: null for the absent note, an empty list and
  // false for the defaulted pair.
  const std::string minimal =
      R"(={"port":80,"name":"a","note":null,"level":"low","tags":[],"on":false})";
  // A duplicate is caught at the closing quote of the second key, before its value: column 16 in
  // `{"port":1,"port":2}`. An optional that was null the first time still counts as given. Columns
  // start again after a newline, and a byte order mark is not skipped.
  run({
      {probe, R"({"port":80,"name":"a","level":"low"})", minimal},
      {probe, " {\"port\":80,\"name\":\"a\",\"level\":\"low\"} \n\t\r", minimal},
      {probe, R"({"on":true,"tags":["x"],"level":"high","note":"n","name":"b","port":1})",
       R"(={"port":1,"name":"b","note":"n","level":"high","tags":["x"],"on":true})"},
      {probe, R"({"port":80,"name":"a","level":"low","note":null})", minimal},
      {probe, R"({"\u0070ort":80,"name":"a","level":"low"})", minimal},
      {probe, R"({"Port":"x","port":80,"name":"a","level":"low","Port":[{}]})", minimal},
      {probe, R"({"x":{"y":[1,-2.5e3,true,null,"\u00e9\n"]},"port":80,"name":"a","level":"low"})",
       minimal},
      {probe, "{}", "missing field `port` at line 1 column 2"},
      {probe, R"({"port":1})", "missing field `name` at line 1 column 10"},
      {probe, R"({"port":1,"name":"a"} )", "missing field `level` at line 1 column 21"},
      {probe, R"({"port":1,"port":2})", "duplicate field `port` at line 1 column 16"},
      {probe, R"({"port":null,"port":2})", "invalid type: null, expected u16 at line 1 column 12"},
      {probe, R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {probe, R"({"port":1,"note":null,"note":"x"})", "duplicate field `note` at line 1 column 28"},
      {probe, R"({"name":"a","name" :"a"})", "duplicate field `name` at line 1 column 19"},
      {probe, R"({"port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {probe, R"({"port":80.0})",
       "invalid type: floating point `80.0`, expected u16 at line 1 column 12"},
      {probe, R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {probe, R"({"port":1,"name":"a","level":"low","on":null})",
       "invalid type: null, expected a boolean at line 1 column 44"},
      {probe, R"({"port":1,"name":"a","level":"low","tags":null})",
       "invalid type: null, expected a sequence at line 1 column 46"},
      {probe, R"({"port":1,"name":"a","level":"High"})",
       "unknown variant `High`, expected one of `low`, `medium`, `high`, `critical` at line 1 "
       "column 35"},
      {probe, R"({"port":1,"name":"a","level":null})", "expected value at line 1 column 30"},
      {probe, R"({"port":1,"name":"a","level":{"hi":null},"x":1})",
       "unknown variant `hi`, expected one of `low`, `medium`, `high`, `critical` at line 1 column "
       "34"},
      {probe, R"({"port":1,"name":"a","level":"low"}x)", "trailing characters at line 1 column 36"},
      {probe, R"({"port":1,"name":"a","level":"low"}{})",
       "trailing characters at line 1 column 36"},
      {probe, R"({"port":1,"name":"a","level":"low",})", "trailing comma at line 1 column 36"},
      {probe, R"({"port":1 "name":"a"})", "expected `,` or `}` at line 1 column 11"},
      {probe, R"({"port"1})", "expected `:` at line 1 column 8"},
      {probe, R"({"port":1,)", "EOF while parsing a value at line 1 column 10"},
      {probe, R"({"port":1)", "EOF while parsing an object at line 1 column 9"},
      {probe, R"({"port")", "EOF while parsing an object at line 1 column 7"},
      {probe, "{", "EOF while parsing an object at line 1 column 1"},
      {probe, "{1:2}", "key must be a string at line 1 column 2"},
      {probe, "{,}", "key must be a string at line 1 column 2"},
      {probe, R"("x")", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      {probe, "5", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      {probe, "null", "invalid type: null, expected struct Probe at line 1 column 4"},
      {probe, "\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {probe, "", "EOF while parsing a value at line 1 column 0"},
      {probe, "{\n  \"port\": 1,\n  \"name\": 2\n}",
       "invalid type: integer `2`, expected a string at line 3 column 11"},
      {probe, "{\"port\":1,\n\"name\":\"a\",\r\n\"level\":\"low\"}\n!",
       "trailing characters at line 4 column 1"},
  });
}

// Elements fill the members in shape order, and only the defaulted ones at the end can be dropped.
// Four elements are therefore the shortest valid Probe; with three, level is missing and the
// message still names the full count of 6.
TEST(JsonReaderTest, RecordSequenceForm) {
  // After the sixth element a comma is looked behind: a bracket there makes it a "trailing comma",
  // another value "trailing characters", both at column 30. If the text ends at that comma, the
  // comma itself is the trailing character, at column 29.
  run({
      {probe, R"([1,"a",null,"low"])",
       R"(={"port":1,"name":"a","note":null,"level":"low","tags":[],"on":false})"},
      {probe, R"([1,"a","n","low",["t"],true])",
       R"(={"port":1,"name":"a","note":"n","level":"low","tags":["t"],"on":true})"},
      {probe, R"([1,"a",null,"low",["t"],true,5])", "trailing characters at line 1 column 30"},
      {probe, R"([1,"a",null,"low",["t"],true,])", "trailing comma at line 1 column 30"},
      {probe, R"([1,"a",null,"low",])", "trailing comma at line 1 column 19"},
      {probe, "[]", "invalid length 0, expected struct Probe with 6 elements at line 1 column 2"},
      {probe, R"([1,"a"])",
       "invalid length 2, expected struct Probe with 6 elements at line 1 column 7"},
      {probe, R"([1,"a",null])",
       "invalid length 3, expected struct Probe with 6 elements at line 1 column 12"},
      {probe, R"([1 "a"])", "expected `,` or `]` at line 1 column 4"},
      {probe, "[1,", "EOF while parsing a value at line 1 column 3"},
      {probe, "[1", "EOF while parsing a list at line 1 column 2"},
      {probe, "[", "EOF while parsing a list at line 1 column 1"},
      {probe, "[,1]", "expected value at line 1 column 2"},
      {probe, R"([1,"a",null,"low",["t"],true)", "EOF while parsing a list at line 1 column 28"},
      {probe, R"([1,"a",null,"low",["t"],true,)", "trailing characters at line 1 column 29"},
  });
}

// The refusal comes at the closing quote of the key, before the value is read: column 10 for `c`
// in `{"a":1,"c":2}`. Case matters here too, so `A` is unknown although `a` exists.
TEST(JsonReaderTest, UnknownMembersOfRefusingRecords) {
  run({
      {strict, R"({"a":1})", R"(={"a":1,"b":null})"},
      {strict, R"({"a":1,"c":2})", "unknown field `c`, expected `a` or `b` at line 1 column 10"},
      {strict, R"({"A":1})", "unknown field `A`, expected `a` or `b` at line 1 column 4"},
      {strict3, R"({"d":1})",
       "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 4"},
      {empty, R"({"d":1})", "unknown field `d`, there are no fields at line 1 column 4"},
      {empty, "{}", R"(="empty")"},
      {empty, "[]", R"(="empty")"},
      {empty, "[1]", "trailing characters at line 1 column 2"},
  });
}

TEST(JsonReaderTest, ContainersAndMaps) {
  // Left without its closing bracket so that the rows can finish it as a valid array or extend it
  // by a 33rd element.
  std::string salt32 = "[";
  for (int i = 0; i < 32; ++i) salt32 += (i ? "," : "") + std::to_string(i);
  // With `,32]` appended, the comma stands at size + 1 and the surplus value starts at size + 2,
  // the column expected. Element errors come before length errors, so `[256]` reports the number
  // and not the length 1. Sets drop repeated elements, and maps let the last of equal keys win,
  // whereas a record refuses a duplicate; both are written in key order.
  run({
      {salt, salt32 + "]", "=" + salt32 + "]"},
      {salt, "[1,2]", "invalid length 2, expected an array of length 32 at line 1 column 5"},
      {salt, salt32 + ",32]",
       "trailing characters at line 1 column " + std::to_string(salt32.size() + 2)},
      {salt, "[256]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {salt, "\"x\"",
       "invalid type: string \"x\", expected an array of length 32 at line 1 column 3"},
      {pair, R"(["partial",null])", R"(=["partial",null])"},
      {pair, R"(["partial","why"])", R"(=["partial","why"])"},
      {pair, R"(["partial"])", "invalid length 1, expected a tuple of size 2 at line 1 column 11"},
      {pair, R"(["partial",null,1])", "trailing characters at line 1 column 17"},
      {pair, "{}", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
      {text_list, "[]", "=[]"},
      {text_list, R"([ "b" , "a" ])", R"(=["b","a"])"},
      {text_list, R"(["a",])", "trailing comma at line 1 column 6"},
      {text_list, R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {text_list, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {text_list, R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {text_set, R"(["b","a","b"])", R"(=["a","b"])"},
      {counts, R"({"b":1,"a":2,"b":3})", R"(={"a":2,"b":3})"},
      {counts, "{}", "={}"},
      {counts, R"({"a":1,})", "trailing comma at line 1 column 8"},
      {counts, R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {counts, "{1:1}", "key must be a string at line 1 column 2"},
      {counts, R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {counts, "[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {sections, R"({"processes":true,"launch_items":false})",
       R"(={"launch_items":false,"processes":true})"},
      {sections, R"({"Processes":true})",
       "unknown variant `Processes`, expected one of `launch_items`, `applications`, `processes`, "
       "`listening_sockets`, `process_traffic`, `network_configuration`, `security_posture`, "
       "`system_extensions`, `device_management` at line 1 column 12"},
  });
}

// Objects and arrays that are read into values take one level each from a budget of 128;
// values of unknown members are skipped without touching it, whatever their depth.
TEST(JsonReaderTest, NestingBudget) {
  // Builds depth arrays inside one another, the innermost empty, so the n-th opening bracket
  // stands at column n and an error column can be read as a level.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Almost four times the budget, so the row using it would fail if skipping were counted.
  const std::string skipped = std::string(500, '[') + std::string(500, ']');
  // 127 levels pass and the 128th is refused at its own bracket. An object inside 127 arrays fails
  // at the same column, so both kinds draw on one budget. The unclosed row fails on the brace
  // after 100,000 brackets, at 8 + 100000 + 1 = 100009, and not on depth.
  run({
      {any, nested(127), R"(="any")"},
      {any, nested(128), "recursion limit exceeded at line 1 column 128"},
      {any, std::string(127, '[') + "{}" + std::string(127, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {probe, R"({"deep":)" + skipped + R"(,"port":1,"name":"a","level":"low"})",
       R"(={"port":1,"name":"a","note":null,"level":"low","tags":[],"on":false})"},
      {probe, R"({"deep":)" + std::string(100000, '[') + "}",
       "expected value at line 1 column 100009"},
  });
}

// Values of unknown members are checked for JSON syntax only, with their own messages.
TEST(JsonReaderTest, SkippedValues) {
  // The text before the inserted value is 39 characters long, so the value starts at column 40;
  // `01` failing at its second digit is reported at 41. The closing brace follows directly, which
  // makes cut-off values such as `1.` meet a wrong character instead of the end of the text.
  auto with = [](const std::string& unknown) {
    return R"({"port":1,"name":"a","level":"low","x":)" + unknown + "}";
  };
  const std::string ok = R"(={"port":1,"name":"a","note":null,"level":"low","tags":[],"on":false})";
  // Skipping builds nothing, so checks that need the value don't apply: `1e999`, a lone surrogate
  // escape and a byte that isn't UTF-8 all pass, though each is an error when read into a value.
  // Messages differ as well: `[1,]` gives "expected value" here but "trailing comma" in a list
  // that is read.
  run({
      {probe, with(R"([1,{"a":[true,false,null]},"s\"\u0041",-0.5e-3])"), ok},
      {probe, with("[1,]"), "expected value at line 1 column 43"},
      {probe, with(R"({"a":1,})"), "key must be a string at line 1 column 47"},
      {probe, with("[1 2]"), "expected `,` or `]` at line 1 column 43"},
      {probe, with(R"({"a" 1})"), "expected `:` at line 1 column 45"},
      {probe, with("01"), "invalid number at line 1 column 41"},
      {probe, with("1."), "invalid number at line 1 column 42"},
      {probe, with("-"), "invalid number at line 1 column 41"},
      {probe, with("1e+x"), "invalid number at line 1 column 43"},
      {probe, with("1e999"), ok},
      {probe, with("tru"), "expected ident at line 1 column 43"},
      {probe, with("\"a\x01\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 41"},
      {probe, with(R"("\q")"), "invalid escape at line 1 column 42"},
      {probe, with(R"("\ud800")"), ok},
      {probe, with("\"\xff\""), ok},
      {probe, R"({"port":1,"name":"a","level":"low","x":[)",
       "EOF while parsing a list at line 1 column 40"},
      {probe, R"({"port":1,"name":"a","level":"low","x":{"a")",
       "EOF while parsing an object at line 1 column 43"},
  });
}

// A value read whole is converted once its type is known; a conversion's error takes the
// position at which the text reader finishes the enclosing object.
TEST(JsonReaderTest, LateConversionPositions) {
  // With v last, the closing brace is still consumed and the error lands on it, column 11 in
  // `{"v":70000}`. With a comma next, the reader stays at the end of the number, column 10.
  run({
      {late, R"({"v":443})", R"(={"v":443})"},
      {late, R"({"v":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 11"},
      {late, R"({"v":70000,"w":1})",
       "invalid value: integer `70000`, expected u16 at line 1 column 10"},
      {late, R"({"v":[1,)", "EOF while parsing a value at line 1 column 8"},
  });
}

// A reader that accepts an object or an array chooses its form before reading.
TEST(JsonReaderTest, PeekValueStart) {
  const struct {
    const char* text;
    ValueStart start;
  } cases[] = {
      {" {}", ValueStart::kObject},  {"[1]", ValueStart::kArray}, {"1", ValueStart::kOther},
      {"\"x\"", ValueStart::kOther}, {"  ", ValueStart::kEnd},
  };
  // Each text gets its own reader, and the read after the peek shows that peeking left the value
  // in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader reader(c.text);
    // Preset to kEnd so that a peek which reported success without setting the result would fail
    // on the rows that expect another start.
    ValueStart start = ValueStart::kEnd;
    // Blank text is no error for a peek: it succeeds with kEnd and leaves the failure to the read
    // that follows.
    ASSERT_TRUE(reader.peek_value_start(start).ok());
    EXPECT_EQ(start, c.start);
    BufferedValue value;
    // Nothing of the value itself was read.
    EXPECT_EQ(reader.read_buffered(value).ok(), c.start != ValueStart::kEnd);
  }
  // Behind a member's key the colon is read first, with its own errors.
  JsonReader reader(R"({"a" 1})");
  // Within an object the callback receives the member's reader before the colon has been consumed,
  // so the peek is the first step to notice that it is missing.
  Status status = reader.read_object("a map", [](std::string_view, ValueReader& v) {
    ValueStart start;
    // Returning the peek's status ends the object read with that error, which then reaches the
    // checks below.
    return v.peek_value_start(start);
  });
  // Stops the test here if the read succeeded, because there would be no error to inspect on the
  // next line.
  ASSERT_FALSE(status.ok());
  // Whitespace is passed over before the colon is looked for, so the column is that of the `1` and
  // not of the space at 5.
  EXPECT_EQ(status.error().message, "expected `:` at line 1 column 6");
}

}  // namespace
}  // namespace velk::records
