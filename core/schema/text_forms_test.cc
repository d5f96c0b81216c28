// The text forms an observation may use for identifiers and addresses.

#include <gtest/gtest.h>

#include <string>

#include "core/base/uuid.h"
#include "core/schema/observation.h"

namespace velk {
namespace {

// The lower-case hyphenated spelling that format_uuid must return for all accepted inputs,
// whatever form or case they came in.
constexpr char kCanonical[] = "123e4567-e89b-12d3-a456-426614174000";

TEST(UuidText, AcceptsTheFourFormsInEitherCase) {
  // The accepted lengths are 36 characters hyphenated, 32 as bare digits, 38 in braces and 45
  // after the urn prefix. Upper and lower case may mix within one text, prefix included.
  const char* forms[] = {
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "123e4567e89b12d3a456426614174000",
      "123E4567E89B12D3A456426614174000",
      "{123e4567-e89b-12d3-a456-426614174000}",
      "{123E4567-e89b-12D3-a456-426614174000}",
      "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
      "URN:UUID:123E4567-E89B-12D3-A456-426614174000",
      "Urn:Uuid:123e4567-e89b-12d3-a456-426614174000",
  };
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    auto parsed = parse_uuid(text);
    // Must stop the test on failure, because the next check dereferences the result.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(format_uuid(*parsed), kCanonical);
  }
  // The all-zero UUID parses as an ordinary value equal to a default Uuid, so zero bytes cannot
  // serve as a sign of failure.
  EXPECT_EQ(parse_uuid("00000000-0000-0000-0000-000000000000")->bytes, (Uuid{}.bytes));
}

TEST(UuidText, RefusesEverythingElse) {
  // Trailing numbers count characters, one to either side of 36 and 32. Wrappers do not combine,
  // and surrounding blanks are refused here although parse_observation_ip trims them. The leading
  // plus sign catches a parser built on number conversion that accepts signs.
  const char* refused[] = {
      "",
      "123e4567-e89b-12d3-a456-42661417400",    // 35
      "123e4567-e89b-12d3-a456-4266141740000",  // 37
      "123e4567e89b12d3a45642661417400",        // 31
      "123e4567e89b12d3a4564266141740000",      // 33
      "123e4567-e89b-12d3-a456-42661417400g",   // not hex
      "123e4567e-89b-12d3-a456-426614174000",   // hyphen misplaced
      "123e4567-e89b-12d3-a456_426614174000",   // not a hyphen
      "{123e4567e89b12d3a456426614174000}",     // braces need the hyphenated form
      "(123e4567-e89b-12d3-a456-426614174000)",
      "{123e4567-e89b-12d3-a456-426614174000",
      "urn:uuid:123e4567e89b12d3a456426614174000",
      "urn:uuie:123e4567-e89b-12d3-a456-426614174000",
      "urn:uuid:{123e4567-e89b-12d3-a456-426614174000}",
      " 123e4567-e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-426614174000 ",
      "+23e4567-e89b-12d3-a456-426614174000",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_uuid(text).has_value()) << text;
  }
}

TEST(ObservationIpText, TrimsBlanksAndIgnoresTheZone) {
  // Some texts are split into adjacent literals because a hex escape swallows every hex digit
  // after it: "\xa0" followed directly by "10" would be read as one oversized escape.
  struct Case {
    const char* text;
    const char* address;  // nullptr when refused
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {" 10.0.0.1 ", "10.0.0.1"},
      {"\t10.0.0.1\r\n", "10.0.0.1"},
      {"\xc2\xa0"
       "10.0.0.1\xe3\x80\x80",
       "10.0.0.1"},  // no-break and ideographic spaces
      {"\xc2\x85"
       "10.0.0.1\xe2\x80\xa8",
       "10.0.0.1"},  // next line, line separator
      {"10.0.0.1%en0", "10.0.0.1"},
      {"10.0.0.1%", "10.0.0.1"},
      {" fe80::1%en0 ", "fe80::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::", "::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::1.2.3.4", "::102:304"},
      {"1::2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"%en0", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {" %en0", nullptr},
      {"10.0.0.1 %en0", nullptr},  // the blank is inside, not around
      {"\xe2\x80\x8b"
       "10.0.0.1",
       nullptr},  // zero-width space is not white space
      {"\xc0\xa0"
       "10.0.0.1",
       nullptr},                  // an overlong form of a blank is not UTF-8, so not white space
      {"10.0.0.1\x85", nullptr},  // a lone continuation byte is not next line
      {"010.0.0.1", nullptr},
      {"10.0.0.256", nullptr},
      {"10.0.0", nullptr},
      {"10.0.0.1.5", nullptr},
      {"[::1]", nullptr},
      {"::1/128", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"12345::1", nullptr},
      {"::ffff:192.0.2.01", nullptr},
      {"10.0.0.1:80", nullptr},
      {"localhost", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = core::parse_observation_ip(c.text);
    if (c.address == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(format_ip(*parsed), c.address);
    }
  }
  // An IPv4-mapped address stays IPv6; it is not folded into the IPv4 address it carries.
  EXPECT_TRUE(core::parse_observation_ip("::ffff:192.0.2.1")->is_v6());
  EXPECT_TRUE(core::parse_observation_ip("10.0.0.1")->is_v4());
}

}  // namespace
}  // namespace velk
