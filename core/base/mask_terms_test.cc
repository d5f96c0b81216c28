/*
 * Checks the term match and the lower-casing beneath it with tables of inputs and expected
 * results. Non-ASCII text is spelled as UTF-8 byte escapes, so the expected bytes are exact.
 */
#include "core/base/mask_terms.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

TEST(MaskTerms, Matching) {
  struct Case {
    const char* name;
    // Terms reach the match just as written here, so "ACME" is looked for in the lowered
    // "acme.com" and is not found.
    MaskTerms terms;
    std::string text;
    bool matches;
  } cases[] = {
      {"empty set", {}, "anything", false},
      {"empty term", {""}, "anything", true},
      {"substring", {"corp"}, "mail.acmecorp.com", true},
      {"equal", {"acme"}, "acme", true},
      {"dotted suffix", {"acme.com"}, "mail.acme.com", true},
      {"text lower-cased", {"acme"}, "ACME.COM", true},
      {"term not lower-cased", {"ACME"}, "acme.com", false},
      {"full Unicode lower case", {"\xc3\xa4rzte"}, "\xc3\x84RZTE.DE", true},
      {"accented capital in a host name", {"\xc3\xa9mile"}, "\xc3\x89MILE-laptop", true},
      {"no match", {"zeta"}, "alpha.com", false},
      {"one of several", {"alpha", "beta"}, "x.beta.org", true},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure message, which would otherwise show two bare booleans.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches_mask_term(c.terms, c.text), c.matches);
  }
}

TEST(MaskTerms, FullLowerCase) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"MiXeD-123", "mixed-123"},
      {"\xe1\xba\x9e", "\xc3\x9f"},              // capital sharp s to ß
      {"\xc4\xb0", "i\xcc\x87"},                 // dotted capital I: root locale, not Turkish
      {"I", "i"},                                // and plain I is never dotless
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},  // Greek
      {"A\xff", "a\xef\xbf\xbd"},                // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(full_lower_case(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace velk
