/*
 * Checks the JSON writer by comparing its output with exact text, and by reading that output back
 * through independent parsers. A table of cases pins the bytes of each value form. Separate tests
 * cover a member written by a callback, floats sampled across the 32-bit patterns, and a whole
 * record. The table wraps each value in a deferred call, so values of unrelated types share one
 * loop and serialization happens inside that loop under the case's name. The tests share no state,
 * so they can run in any order.
 */
#include "core/records/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/records/json_test_records.h"

namespace velk::records {
namespace {

// The parse result is dereferenced without a check, so pass only literals that parse.
IpAddress ip(const char* text) { return *parse_ip_literal(text); }
Uuid uuid(const char* text) { return *parse_uuid(text); }

// Erasing the value's type behind a std::function lets one vector hold texts, numbers, maps and
// records side by side.
struct WriterCase {
  const char* name;
  std::function<std::string()> write;
  std::string expected;
};

template <class T>
std::function<std::string()> value(T v) {
  // Captures a copy, because the call runs later in the loop, when the temporary that built the
  // case is gone. The overload of write_json_value is chosen here from T, so the static type
  // passed in decides which form is tested.
  return [v] { return write_record_json(v); };
}

TEST(JsonWriterTest, ValueForms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The float rows sit on both sides of the switch in format_f32. 1e12f has the digit "1" and
  // exponent 12, so twelve zeros and ".0" follow; exponent 13 takes the e form. 1e-6f has exponent
  // -6 and gets five zeros after "0."; 1.5e-7f has exponent -7 and does not. 123456789.0f is
  // stored as 123456792, whose shortest digits 12345679 are padded with one zero to 123456790.0.
  // Control texts holding a zero byte are built with explicit lengths, since a plain literal would
  // end there.
  const std::vector<WriterCase> cases = {
      // Texts: exactly the control bytes, the double quote and the backslash are escaped.
      {"text escapes", value(std::string("a\"b\\c\td\x1f")), R"("a\"b\\c\td\u001f")"},
      {"text named escapes", value(std::string("\b\f\n\r")), R"("\b\f\n\r")"},
      {"text other controls", value(std::string("\x0b\x01", 2) + std::string(1, '\0')),
       R"("\u000b\u0001\u0000")"},
      {"text copied bytes", value(std::string("/\x7f\xc3\xbc")), "\"/\x7f\xc3\xbc\""},
      {"empty text", value(std::string()), R"("")"},
      // Integers over their whole ranges.
      {"i64 min", value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"i64 max", value(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {"u64 max", value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"u32 max", value(std::numeric_limits<uint32_t>::max()), "4294967295"},
      {"u16 zero", value(uint16_t{0}), "0"},
      {"u8 max", value(uint8_t{255}), "255"},
      {"bool", value(true), "true"},
      // 32-bit floats: positional from 1e-6 to 1e12, exponent form outside.
      {"f32 one", value(1.0f), "1.0"},
      {"f32 half", value(0.5f), "0.5"},
      {"f32 zero", value(0.0f), "0.0"},
      {"f32 negative zero", value(-0.0f), "-0.0"},
      {"f32 nan", value(nan), "null"},
      {"f32 infinity", value(inf), "null"},
      {"f32 negative infinity", value(-inf), "null"},
      {"f32 1e-6", value(1e-6f), "0.000001"},
      {"f32 1.5e-7", value(1.5e-7f), "1.5e-7"},
      {"f32 1e12", value(1e12f), "1000000000000.0"},
      {"f32 1e13", value(1e13f), "1e+13"},
      {"f32 max", value(std::numeric_limits<float>::max()), "3.4028235e+38"},
      {"f32 smallest subnormal", value(std::numeric_limits<float>::denorm_min()), "1e-45"},
      {"f32 250", value(250.0f), "250.0"},
      {"f32 12.5", value(12.5f), "12.5"},
      {"f32 0.85", value(0.85f), "0.85"},
      {"f32 negative", value(-2.5f), "-2.5"},
      {"f32 rounded integer", value(123456789.0f), "123456790.0"},
      {"f32 0.1", value(0.1f), "0.1"},
      // Identifiers and addresses.
      {"uuid", value(uuid("67E55044-10B1-426F-9247-BB680E5FE0C8")),
       R"("67e55044-10b1-426f-9247-bb680e5fe0c8")"},
      {"ipv4 any", value(ip("0.0.0.0")), R"("0.0.0.0")"},
      {"ipv6 unspecified", value(ip("::")), R"("::")"},
      {"ipv6 loopback", value(ip("::1")), R"("::1")"},
      {"ipv4 mapped", value(ip("::ffff:10.0.0.1")), R"("::ffff:10.0.0.1")"},
      {"ipv6 first of equal runs", value(ip("2001:db8:0:0:1:0:0:1")), R"("2001:db8::1:0:0:1")"},
      // Enumerations and absent values.
      {"enumeration", value(core::Severity::kHigh), R"("high")"},
      {"absent enumeration", value(std::optional<core::Severity>()), "null"},
      {"absent text", value(std::optional<std::string>()), "null"},
      {"present number", value(std::optional<uint32_t>(7)), "7"},
      // Lists, sets, byte sequences.
      {"empty list", value(std::vector<std::string>{}), "[]"},
      {"list in order", value(std::vector<std::string>{"b", "a"}), R"(["b","a"])"},
      {"list of enumerations",
       value(std::vector<core::FileEventKind>{core::FileEventKind::kWrote,
                                              core::FileEventKind::kOpenedForRead}),
       R"(["wrote","opened_for_read"])"},
      {"nested lists", value(std::vector<std::vector<uint8_t>>{{}, {1, 2}, {}}), "[[],[1,2],[]]"},
      {"text set ascending by bytes", value(std::set<std::string>{"b", "\xc3\xbc", "ab", "a"}),
       "[\"a\",\"ab\",\"b\",\"\xc3\xbc\"]"},
      {"address set: IPv4 first",
       value(std::set<IpAddress>{ip("::1"), ip("10.0.0.2"), ip("9.0.0.1"), ip("::ffff:1.2.3.4")}),
       R"(["9.0.0.1","10.0.0.2","::1","::ffff:1.2.3.4"])"},
      {"bytes", value(std::vector<uint8_t>{0, 127, 255}), "[0,127,255]"},
      {"absent salt", value(std::optional<std::array<uint8_t, 32>>()), "null"},
      {"salt", value(std::optional<std::array<uint8_t, 32>>(std::array<uint8_t, 32>{1, 2})),
       "[1,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"},
      // Maps in their kept order.
      {"empty map", value(std::map<std::string, int64_t>{}), "{}"},
      {"text map ascending", value(std::map<std::string, int64_t>{{"b", 1}, {"a", -2}}),
       R"({"a":-2,"b":1})"},
      {"rule keys",
       value(std::map<std::string, bool>{{"NET-PORT-001", true}, {"APP-SIGN-001", false}}),
       R"({"APP-SIGN-001":false,"NET-PORT-001":true})"},
      {"prefix key first", value(std::map<std::string, int64_t>{{"ab", 1}, {"a", 2}}),
       R"({"a":2,"ab":1})"},
      {"section map in kind order",
       value(
           std::map<core::InventorySection, bool>{{core::InventorySection::kDeviceManagement, true},
                                                  {core::InventorySection::kApplications, false},
                                                  {core::InventorySection::kLaunchItems, true}}),
       R"({"launch_items":true,"applications":false,"device_management":true})"},
      {"pair",
       value(std::pair<core::InventoryStatus, std::optional<std::string>>(
           core::InventoryStatus::kPermissionDenied, std::nullopt)),
       R"(["permission_denied",null])"},
      {"map of sets", value(std::map<std::string, std::set<IpAddress>>{{"en0", {ip("1.1.1.1")}}}),
       R"({"en0":["1.1.1.1"]})"},
      // Records.
      {"record", value(testing::Inner{"x", std::nullopt, true}),
       R"({"name":"x","count":null,"flag":true})"},
      {"records in a list", value(std::vector<testing::Inner>{{"a", 1, false}, {"b", 2, true}}),
       R"([{"name":"a","count":1,"flag":false},{"name":"b","count":2,"flag":true}])"},
      {"absent record", value(std::optional<testing::Inner>()), "null"},
  };
  for (const WriterCase& c : cases) {
    // Every row fails at the same line below, so the trace is what tells which one it was.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), c.expected);
  }
}

TEST(JsonWriterTest, MemberWithWritesATaggedForm) {
  JsonWriter w;
  // The object writer is a temporary that lives until the end of this statement, so the whole
  // chain through close() has to stay in one expression.
  w.open_object()
      .member("type", core::InventorySection::kSecurityPosture)
      .member_with("value",
                   [](JsonWriter& inner) {
                     inner.begin_array();
                     // The buffer ends with '[' here, so this adds no comma; a second call after
                     // "x" would add one.
                     inner.next_element();
                     inner.write_string("x");
                     inner.end_array();
                   })
      .close();
  EXPECT_EQ(w.text(), R"({"type":"security_posture","value":["x"]})");
}

// Every float is written in the shortest form that reads back as the same float, and the
// text is valid JSON. Checked over a spread of bit patterns.
TEST(JsonWriterTest, FloatFormsReadBackExactly) {
  // The counter is 64 bits wide so that it can pass 0xffffffff and end the loop; a 32-bit one
  // would wrap round and never stop. The odd step varies the low mantissa bits as well as exponent
  // and sign, over about 57,600 patterns.
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 0x00012345u) {
    const auto f = std::bit_cast<float>(static_cast<uint32_t>(bits));
    // Infinities and NaNs have no decimal form: write_f32 turns them into null before format_f32
    // is reached.
    if (!std::isfinite(f)) continue;
    const std::string text = format_f32(f);
    SCOPED_TRACE(text);
    // Rules out words such as "inf" or "nan", which strtof would accept.
    ASSERT_EQ(text.find_first_not_of("0123456789.e+-"), std::string::npos);
    // Parses straight to float; going through double could round twice.
    const float back = std::strtof(text.c_str(), nullptr);
    // Compares bits because float equality treats 0.0 and -0.0 as the same value.
    EXPECT_EQ(std::bit_cast<uint32_t>(back), static_cast<uint32_t>(bits));
    // JSON is stricter than strtof, which also takes forms such as "1." or ".5".
    EXPECT_TRUE(nlohmann::json::accept(text));
  }
}

TEST(JsonWriterTest, RecordTextIsCompactValidJson) {
  testing::Sample sample;
  // The line break and the quotes must come out escaped, which the raw newline search and the
  // parsed comparison below both depend on.
  sample.text = "line\nbreak \"quoted\"";
  sample.tags = {"a", "b c"};
  sample.inners = {{"x", 3, true}};
  sample.counts = {{"k", -1}};
  const std::string text = write_record_json(sample);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["text"], sample.text);
  // Members left at their defaults count too, since an absent optional is written as null rather
  // than dropped. The parser keeps one entry per key, so a repeated key would not make up for a
  // missing one.
  EXPECT_EQ(parsed.size(), testing::kSampleShape.members.size());
  // The same record always gives the same bytes.
  EXPECT_EQ(write_record_json(sample), text);
}

}  // namespace
}  // namespace velk::records
