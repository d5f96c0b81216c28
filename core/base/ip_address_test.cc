/*
 * Checks the text form of addresses and the refusal of malformed literals. The format test goes
 * through the parser first, so its rows exercise both directions.
 */
#include "core/base/ip_address.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(IpAddressFormat, CanonicalForms) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"fe80::1:2", "fe80::1:2"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"::ffff:a00:1", "::ffff:10.0.0.1"},
      {"::1.2.3.4", "::102:304"},  // ::/96 is written in hexadecimal
      {"0:0:0:0:ffff:0:0:1", "::ffff:0:0:1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto ip = parse_ip_literal(c.input);
    // ASSERT, because the next line dereferences the optional; it ends the whole test, so later
    // rows do not run.
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(format_ip(*ip), c.expected);
    // The printed form must parse back to an equal address, family included, so formatting loses
    // nothing.
    auto again = parse_ip_literal(format_ip(*ip));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *ip);
  }
}

// Blanks, brackets and a zone are refused here because callers strip them before parsing.
TEST(IpAddressParse, RefusesWhatIsNotALiteral) {
  for (const char* bad : {"", " 10.0.0.1", "10.0.0.1 ", "10.0.0.256", "10.0.0", "1:::2", "[::1]",
                          "fe80::1%en0", "example.com"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_ip_literal(bad).has_value());
  }
}

}  // namespace
}  // namespace velk
