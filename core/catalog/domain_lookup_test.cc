/*
 * Checks the domain lookups, and the view built over the same catalogue, against a small catalogue
 * assembled from JSON parts. Each test builds its own copy through fixture(), so one test may
 * change its copy without touching another. Most checks are tables of hosts with expected answers,
 * and SCOPED_TRACE names the row that failed.
 */
#include "core/catalog/domain_lookup.h"

#include <gtest/gtest.h>

#include "core/catalog/catalog_lookup.h"
#include "core/catalog/catalog_test_util.h"

namespace velk::catalog {
namespace {

using testing::app_json;
using testing::build_or_fail;
using testing::DocumentParts;

// The entries are chosen to overlap: "exampel.t" is one swap from "example.t", "sexy.t" contains
// the sensitive pattern "sex", and the category key "a.k.t" lies below "k.t". Changing one of them
// can silently empty a case in the tests below of its meaning.
CatalogData fixture() {
  DocumentParts parts;
  parts.public_domains = R"(["abcd.t", "example.t", "exampel.t", "sexy.t", "sport.t"])";
  parts.sensitive_domains = R"(["private.t"])";
  parts.sensitive_patterns = R"(["sex"])";
  parts.domain_categories = R"({"k.t": "tunnel", "a.k.t": "webhook"})";
  parts.applications = "[" +
                       app_json("com.example.App", "ABCDE12345", "Example",
                                R"("category": "unknown", "usual_ports": [22, 8443])") +
                       "]";
  return build_or_fail(parts.text());
}

// "ak.t" ends with the bytes of "k.t" but has no dot before them, so it gets no category.
// "bad_host.k.t" does have a matching suffix, yet its underscore makes normalization fail before
// any key is compared.
TEST(DomainCategory, LongestMatchingKeyWins) {
  const CatalogData catalog = fixture();
  struct Case {
    const char* host;
    std::optional<std::string> category;
  } cases[] = {
      {"b.a.k.t", "webhook"}, {"a.k.t", "webhook"},           {"c.k.t", "tunnel"},
      {"k.t", "tunnel"},      {"ak.t", std::nullopt},         {"B.A.K.T.", "webhook"},
      {"t", std::nullopt},    {"bad_host.k.t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(catalog_domain_category(catalog, c.host), c.category);
  }
  const std::optional<DomainCategoryRef> ref = catalog_domain_category_ref(catalog, "x.a.k.t");
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->key, "a.k.t");
  EXPECT_EQ(ref->category, "webhook");

  // With no categories at all, even a host that equals a key of the fixture gives nothing.
  DocumentParts empty;
  empty.domain_categories = "{}";
  EXPECT_EQ(catalog_domain_category(build_or_fail(empty.text()), "k.t"), std::nullopt);
}

TEST(PublicDomain, MembershipAndDisclosure) {
  const CatalogData catalog = fixture();
  EXPECT_TRUE(catalog_is_public_domain(catalog, "abcd.t"));
  EXPECT_FALSE(catalog_is_public_domain(catalog, "ABCD.T"));      // used as given
  EXPECT_FALSE(catalog_is_public_domain(catalog, "www.abcd.t"));  // exact membership only
  EXPECT_FALSE(catalog_is_public_domain(catalog, "sexy.t"));      // dropped at load: sensitive

  struct Case {
    const char* name;
    const char* host;
    MaskTerms masks;
    std::optional<std::string> expected;
  } cases[] = {
      {"host under a public domain", "www.Abcd.t.", {}, "abcd.t"},
      {"the public domain itself", "abcd.t", {}, "abcd.t"},
      {"mask term in the first label", "secret.abcd.t", {"secret"}, std::nullopt},
      {"mask term in the registrable domain", "www.abcd.t", {"abcd"}, std::nullopt},
      {"unrelated mask term", "www.abcd.t", {"zzz"}, "abcd.t"},
      {"under a sensitive domain", "a.private.t", {}, std::nullopt},
      {"registrable domain not public", "www.other.t", {}, std::nullopt},
      {"invalid host", "a b.t", {}, std::nullopt},
      {"public suffix", "t", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalog_public_domain_for(catalog, c.host, c.masks), c.expected);
  }
}

// "abcd.u" can count as a lookalike only because "u" is a suffix rule in the built catalogue;
// "abdc.zz" fails as no rule names "zz". "badc.t" differs from "abcd.t" at byte 0, and after
// swapping "ba" the tails "dc.t" and "cd.t" still differ.
TEST(Lookalike, OneEditFromAPublicDomain) {
  const CatalogData catalog = fixture();
  struct Case {
    const char* host;
    bool imitates;
  } cases[] = {
      {"abdc.t", true},                          // adjacent swap
      {"abxd.t", true},                          // substitution
      {"abcxd.t", true},                         // insertion
      {"abd.t", true},                           // deletion
      {"abcd.u", true},                          // substitution in the top-level label
      {"www.abxd.t", true},                      // a host below a lookalike
      {"a.b.abdc.t", true},  {"abcd.t", false},  // the public domain itself
      {"www.abcd.t", false}, {"badc.t", false},  // two swaps
      {"abcdef.t", false},                       // two insertions
      {"exampel.t", false},                      // public itself, though one swap from example.t
      {"sexz.t", false},  // only near a sensitive name, which the load dropped
      {"t", false},          {"abdc.zz", false},  // no registrable domain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(catalog_imitates_public_domain(catalog, c.host), c.imitates);
  }
}

TEST(Lookalike, SensitivePublicEntriesAreNoModel) {
  // A public entry that is sensitive (here through a pattern added after the filter ran) is
  // skipped as a model.
  CatalogData catalog = fixture();
  // "abxd.t" does not itself contain "abcd", so the false result comes from skipping "abcd.t" as a
  // model and not from the host being sensitive.
  catalog.sensitive_patterns.push_back("abcd");
  EXPECT_FALSE(catalog_imitates_public_domain(catalog, "abxd.t"));
}

TEST(CatalogView, AnswersTheRules) {
  const CatalogData catalog = fixture();
  const CatalogView view(catalog);
  const auto ports = view.find_app_usual_ports("com.example.App", "ABCDE12345");
  ASSERT_TRUE(ports.has_value());
  // The ports are copied into a vector so that they can be compared as a whole, order included.
  EXPECT_EQ(std::vector<uint16_t>(ports->begin(), ports->end()), (std::vector<uint16_t>{22, 8443}));
  // The second identifier is compared with case: the lower-case form of the one in the fixture
  // finds no application.
  EXPECT_FALSE(view.find_app_usual_ports("com.example.App", "abcde12345").has_value());
  EXPECT_EQ(view.domain_category("hook.A.K.T"), std::optional<std::string_view>("webhook"));
  EXPECT_EQ(view.domain_category("nothing.t"), std::nullopt);
}

}  // namespace
}  // namespace velk::catalog
