/*
 * Checks name normalization on its own, then the registrable domain and last-label lookups against
 * the default catalogue that DocumentParts builds. The normalization table mixes accepted and
 * refused texts, with an empty optional standing for refusal. The lookup tests depend on the
 * suffix rules in that default document, so a change to those rules changes the expected values
 * here.
 */
#include "core/catalog/domain_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/catalog/catalog_test_util.h"

namespace velk::catalog {
namespace {

using testing::build_or_fail;
using testing::DocumentParts;

// For 253 this gives three labels of 63 and one of 61: 3 * 63 + 3 dots + 61. For 254 the last
// label has 62, still a valid length, so only the limit on the whole name can refuse it. A total
// that is a multiple of 64 would end in a dot.
std::string labels_of(size_t total_bytes) {
  // Labels of 63 bytes joined by dots, the last one shortened to reach the total exactly.
  std::string name;
  while (name.size() < total_bytes) {
    if (!name.empty()) name += '.';
    name += std::string(std::min<size_t>(63, total_bytes - name.size()), 'a');
  }
  return name;
}

// Trailing dots are stripped before conversion, so an ideographic full stop at the end survives as
// a dot with an empty label after it and is refused, while one inside the name simply separates
// labels. The 70,000-byte input exceeds the input limit and is turned away before conversion.
TEST(NormalizeDomain, Cases) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"lower-cased, trailing dots removed", "WWW.Example.COM...", "www.example.com"},
      {"single label", "localhost", "localhost"},
      {"dots only", "...", std::nullopt},
      {"empty", "", std::nullopt},
      {"IPv4 address", "192.168.1.1", std::nullopt},
      {"IPv4 address with trailing dot", "10.0.0.1.", std::nullopt},
      {"IPv6 address", "2001:db8::1", std::nullopt},
      {"underscore", "my_host.example.com", std::nullopt},
      {"label beginning with hyphen", "-a.example.com", std::nullopt},
      {"label ending with hyphen", "a-.example.com", std::nullopt},
      {"inner hyphens", "a--b.example.com", "a--b.example.com"},
      {"empty label", "a..example.com", std::nullopt},
      {"leading dot", ".example.com", std::nullopt},
      {"space", "exa mple.com", std::nullopt},
      {"star", "*.example.com", std::nullopt},
      {"non-Latin script", "\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd",
       "xn--fsqu00a.xn--fiqs8s"},
      {"ideographic full stop at the end", "example.com\xe3\x80\x82", std::nullopt},
      {"ideographic full stop inside",
       "example\xe3\x80\x82"
       "com",
       "example.com"},
      {"valid Punycode kept", "xn--fsqu00a.com", "xn--fsqu00a.com"},
      {"invalid Punycode", "xn--a.com", std::nullopt},
      {"full-width letters mapped", "\xef\xbc\xa5xample.com", "example.com"},
      {"label of 63", std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
      {"label of 64", std::string(64, 'a') + ".com", std::nullopt},
      {"name of 253", labels_of(253), labels_of(253)},
      {"name of 254", labels_of(254), std::nullopt},
      {"name of 253 plus trailing dot", labels_of(253) + ".", labels_of(253)},
      {"soft hyphens are mapped away", "exa\xc2\xadmple.com", "example.com"},
      {"ill-formed UTF-8", "\xff\xfe.com", std::nullopt},
      {"very long input", std::string(70'000, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalog_normalize_domain(c.input), c.expected);
  }
}

// The results for "w" show the three kinds of rule at work: "y.w" is a suffix through a wildcard,
// so "b.a.y.w" gives "a.y.w", while "x.w" is an exception and is registrable itself. For "z.a.s.t"
// the longer suffix "s.t" wins over "t". "a.zz" gives nothing because no rule names "zz".
TEST(RegistrableDomain, FixtureRules) {
  const CatalogData catalog = build_or_fail(DocumentParts().text());
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  } cases[] = {
      {"a.b.t", "b.t"},          {"b.t", "b.t"},
      {"t", std::nullopt},       {"a.s.t", "a.s.t"},
      {"z.a.s.t", "a.s.t"},      {"s.t", std::nullopt},
      {"a.y.w", "a.y.w"},        {"b.a.y.w", "a.y.w"},
      {"y.w", std::nullopt},     {"w", std::nullopt},
      {"a.x.w", "x.w"},          {"x.w", "x.w"},
      {"b.a.x.w", "x.w"},        {"a.zz", std::nullopt},
      {"zz", std::nullopt},      {"A.B.T.", "b.t"},
      {"1.2.3.4", std::nullopt}, {"a_b.t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(catalog_registrable_domain(catalog, c.input), c.expected);
  }
}

// The lookup looks at the last label alone, so the bare suffix "T" has an answer here although it
// has no registrable domain.
TEST(RegistrableDomain, TopLevelLabel) {
  const CatalogData catalog = build_or_fail(DocumentParts().text());
  EXPECT_EQ(catalog_lookup_domain_label(catalog, "a.b.t"), "t");
  EXPECT_EQ(catalog_lookup_domain_label(catalog, "T"), "t");
  EXPECT_EQ(catalog_lookup_domain_label(catalog, "a.y.w"),
            std::nullopt);  // only a wildcard names w
  EXPECT_EQ(catalog_lookup_domain_label(catalog, "a.zz"), std::nullopt);
  EXPECT_EQ(catalog_lookup_domain_label(catalog, "a b.t"), std::nullopt);
  EXPECT_EQ(catalog_normalize_host(catalog, "A.T."), "a.t");
}

}  // namespace
}  // namespace velk::catalog
