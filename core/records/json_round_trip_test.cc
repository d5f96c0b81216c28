// Write, read, write: the second text equals the first for every value form.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/records/json_reader.h"
#include "core/records/json_test_records.h"
#include "core/records/json_writer.h"

namespace velk::records {
namespace {

using testing::Inner;
using testing::Sample;

// The parse result is dereferenced unchecked, so the text has to be a literal that
// parse_ip_literal() accepts.
IpAddress ip(const char* text) { return *parse_ip_literal(text); }

// Sets each member explicitly, so a member lost in reading shows up as a difference in the second
// text.
Sample full_sample() {
  Sample s;
  // The NUL is appended as a counted string because building a std::string from a literal stops at
  // the first NUL.
  s.text = std::string("quote\" backslash\\ tab\t nul") + std::string(1, '\0') +
           " \x1f slash/ del\x7f \xc3\xbc \xf0\x9f\x98\x80";
  s.flag = true;
  s.u8 = 255;
  s.u16 = 65535;
  s.u32 = 4294967295u;
  s.u64 = std::numeric_limits<uint64_t>::max();
  s.i64 = std::numeric_limits<int64_t>::min();
  s.f32 = 0.85f;
  s.id = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  s.address = ip("::ffff:10.0.0.1");
  s.severity = core::Severity::kCritical;
  s.severity_override = core::Severity::kMedium;
  // An optional holding an empty string, like asn holding zero below, is engaged and has to stay
  // distinct from an absent one.
  s.note = "";
  s.asn = 0;
  s.tags = {"b", "a", "b"};
  // A set iterates in sorted order: /a, /z, then the non-ASCII path, because std::string compares
  // bytes as unsigned and 0xc3 is above 'z'.
  s.paths = {"/z", "/a", "/\xc3\xbc"};
  s.servers = {ip("2001:db8::1"), ip("9.9.9.9"), ip("::"), ip("1.1.1.1")};
  s.body = {0, 1, 254, 255};
  s.salt = std::array<uint8_t, 32>{};
  // The optional has to be engaged before *s.salt is used. i * 8 ends at 248, so each value fits a
  // byte.
  for (size_t i = 0; i < 32; ++i) (*s.salt)[i] = static_cast<uint8_t>(i * 8);
  s.counts = {{"NET-PORT-001", -1}, {"APP-SIGN-001", std::numeric_limits<int64_t>::max()}};
  s.unavailable = {
      {core::InventorySection::kDeviceManagement, {core::InventoryStatus::kUnavailable, "no mdm"}},
      {core::InventorySection::kLaunchItems,
       {core::InventoryStatus::kPermissionDenied, std::nullopt}},
  };
  s.inners_by_name = {{"x", Inner{"x", 1, true}}, {"", Inner{}}};
  s.inners = {Inner{"a", std::nullopt, false}, Inner{"b", 0, true}};
  s.extra = Inner{"e", 4294967295u, false};
  s.kinds = {core::FileEventKind::kModified, core::FileEventKind::kOpenedForRead};
  s.ids = {*parse_uuid("00000000-0000-0000-0000-000000000000"),
           *parse_uuid("ffffffff-ffff-ffff-ffff-ffffffffffff")};
  return s;
}

// Compares texts rather than records. ASSERT_TRUE keeps value() from being called on a failed
// read, and it leaves only this helper, so the calling test goes on to its next case.
void expect_round_trip(const Sample& sample) {
  const std::string first = write_record_json(sample);
  Result<Sample> read = read_record_json<Sample>(first);
  ASSERT_TRUE(read.ok()) << read.error().message << "\n" << first;
  EXPECT_EQ(write_record_json(read.value()), first);
}

TEST(JsonRoundTripTest, EveryValueForm) {
  expect_round_trip(full_sample());
  expect_round_trip(Sample{});
}

TEST(JsonRoundTripTest, FloatsAndIntegersAtTheirEdges) {
  // 0.0f and -0.0f compare equal as floats, so a float comparison would miss a lost sign. 16777217
  // is 2^24 + 1, which a float cannot hold; the literal is stored as 16777216.
  const float floats[] = {0.0f,
                          -0.0f,
                          1.0f,
                          0.5f,
                          1e-6f,
                          1.5e-7f,
                          1e12f,
                          1e13f,
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::denorm_min(),
                          -123.456f,
                          16777217.0f};
  for (float f : floats) {
    SCOPED_TRACE(f);
    Sample s;
    s.f32 = f;
    expect_round_trip(s);
  }
  const int64_t signed_edges[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1,
                                  std::numeric_limits<int64_t>::max()};
  for (int64_t v : signed_edges) {
    Sample s;
    s.i64 = v;
    expect_round_trip(s);
  }
}

// A non-finite float is written null, which a non-optional float refuses: the text does not
// read back. Records keep their floats finite for this reason.
TEST(JsonRoundTripTest, NonFiniteFloatDoesNotReadBack) {
  Sample s;
  s.f32 = std::numeric_limits<float>::infinity();
  const std::string text = write_record_json(s);
  Result<Sample> read = read_record_json<Sample>(text);
  ASSERT_FALSE(read.ok());
  // Matching a part of the message leaves out the line and column that the parser adds.
  EXPECT_NE(read.error().message.find("invalid type: null, expected f32"), std::string::npos);
}

// The sequence form and the object form with members in reverse order (and whitespace
// between tokens) read to the same record as the written text.
TEST(JsonRoundTripTest, OtherAcceptedFormsReadToTheSameRecord) {
  const std::string canonical = write_record_json(full_sample());
  const auto members = testing::kSampleShape.members;

  // Cut the canonical text into its member values, in order.
  std::vector<std::string> values;
  // Starts past the opening brace. Cutting relies on the writer using the order of kSampleShape:
  // in "u8":255,"u16":65535 the value of u8 starts after its colon and ends at the comma before
  // "u16", giving 255. The last value ends at the closing brace.
  size_t at = 1;
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string key = "\"" + std::string(members[i].name) + "\":";
    ASSERT_EQ(canonical.compare(at, key.size(), key), 0) << members[i].name;
    const size_t start = at + key.size();
    const size_t end = i + 1 < members.size()
                           ? canonical.find(",\"" + std::string(members[i + 1].name) + "\":", start)
                           : canonical.size() - 1;
    values.push_back(canonical.substr(start, end - start));
    at = end + 1;
  }

  std::string reversed = "{ ";
  // The condition tests i before decrementing it, so the body sees size - 1 down to 0 and the
  // unsigned index never wraps inside it.
  for (size_t i = members.size(); i-- > 0;) {
    reversed += "\"" + std::string(members[i].name) + "\" :\n\t" + values[i];
    reversed += i ? " ,\r\n " : " }";
  }
  std::string as_sequence = "[";
  // Without names only the position ties a value to its member, so the values stay in shape order.
  for (size_t i = 0; i < values.size(); ++i) as_sequence += (i ? "," : "") + values[i];
  as_sequence += "]";

  for (const std::string& text : {reversed, as_sequence}) {
    SCOPED_TRACE(text);
    Result<Sample> read = read_record_json<Sample>(text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(write_record_json(read.value()), canonical);
  }
}

}  // namespace
}  // namespace velk::records
