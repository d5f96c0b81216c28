// The catalogue as shipped: the embedded document and Debian's Public Suffix List build, and
// what they hold equals what an independent reading of the same texts finds.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/catalog/app_lookup.h"
#include "core/catalog/catalog.h"
#include "core/catalog/catalog_lookup.h"
#include "core/catalog/domain_lookup.h"
#include "core/catalog/domain_name.h"

namespace velk::catalog {
namespace {

// Gives the tests a reference they can use without a null check. If the build failed, it records a
// failure and returns a static empty catalogue, so the test fails without dereferencing null.
// ADD_FAILURE is used because gtest's fatal assertions need a function returning void.
const CatalogData& shipped() {
  const CatalogData* catalog = catalog_get();
  if (catalog == nullptr) {
    ADD_FAILURE() << "the shipped catalogue does not build";
    static const CatalogData empty;
    return empty;
  }
  return *catalog;
}

TEST(ShippedCatalog, MatchesTheDocument) {
  const CatalogData& catalog = shipped();
  const nlohmann::json document = nlohmann::json::parse(catalog_embedded_document());
  EXPECT_EQ(catalog.version, document["version"].get<std::string>());
  // Fatal on a mismatch, since the loop uses the same index for both lists. The comparison by
  // index also checks that loading keeps the document's order.
  ASSERT_EQ(catalog.applications.size(), document["applications"].size());
  size_t sensitive = 0;
  for (size_t i = 0; i < catalog.applications.size(); ++i) {
    EXPECT_EQ(catalog.applications[i].bundle_id,
              document["applications"][i]["bundle_id"].get<std::string>());
    sensitive += document["applications"][i]["sensitive"].get<bool>() ? 1 : 0;
  }
  // The public count leaves out the sensitive entries: 10 applications of which 3 are sensitive
  // would have to give 7.
  EXPECT_EQ(catalog_public_app_count(catalog), catalog.applications.size() - sensitive);
  EXPECT_EQ(catalog.sensitive_patterns.size(), document["sensitive_patterns"].size());
  // The loaded side is a set and the JSON side an array, so equal sizes also show that no
  // sensitive domain is listed twice in the document.
  EXPECT_EQ(catalog.sensitive_domains.size(), document["sensitive_domains"].size());
  EXPECT_EQ(catalog.domain_categories.size(), document["domain_categories"].size());
  // The load filter keeps only names that are their own registrable domain and not sensitive.
  EXPECT_GT(catalog.public_domains.size(), 300u);
  EXPECT_LE(catalog.public_domains.size(), document["public_domains"].size());
  for (const std::string& domain : catalog.public_domains) {
    // The function returns an optional, so a name without a registrable domain fails here as well
    // as one that has a different one.
    EXPECT_EQ(catalog_registrable_domain(catalog, domain), domain);
    EXPECT_FALSE(catalog_is_sensitive_domain(catalog, domain)) << domain;
  }
  EXPECT_TRUE(catalog.public_domains.contains("google.com"));
  // github.io is itself a public suffix, so it cannot be its own registrable domain and the filter
  // removes it.
  EXPECT_FALSE(catalog.public_domains.contains("github.io"));
}

TEST(ShippedCatalog, NamedRowsAreExact) {
  const CatalogData& catalog = shipped();
  const PublicApp* chrome = catalog_find_app(catalog, "com.google.Chrome", "EQHXZ8M8AV");
  ASSERT_NE(chrome, nullptr);
  // Compares the whole record, so a change to any one member shows up. The values follow the
  // member order of PublicApp, where the fourth, false, is the sensitive flag.
  EXPECT_EQ(*chrome, (PublicApp{"com.google.Chrome",
                                "EQHXZ8M8AV",
                                "GoogleChrome",
                                false,
                                "Google",
                                AppCategory::kBrowser,
                                {80, 443},
                                {"com.google.keystone."}}));
  const PublicApp* royal = catalog_find_app(catalog, "com.lemonmojo.RoyalTSX.App", "VXP8K9EDP6");
  ASSERT_NE(royal, nullptr);
  EXPECT_EQ(royal->label, "Royal TSX");
  EXPECT_EQ(royal->vendor, "Royal Apps");
  EXPECT_EQ(royal->category, AppCategory::kRemoteAccess);
  EXPECT_EQ(royal->usual_ports, (std::vector<uint16_t>{22, 3389, 5900}));
  const PublicApp* codex = catalog_find_app(catalog, "com.openai.codex", "2DC432GLL2");
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(codex->label, "Codex");
  EXPECT_EQ(codex->vendor, "OpenAI");
  EXPECT_EQ(codex->category, AppCategory::kDeveloper);
  EXPECT_EQ(codex->usual_ports, (std::vector<uint16_t>{80, 443}));

  const std::vector<std::string> patterns = {
      "porn",    "dating", "health", "medical", "clinic", "church",  "bible",
      "islam",   "quran",  "buddh",  "diabet",  "cancer", "therapy", "mental",
      "religio", "fetish", "casino", "gambl",   "sex",    "hiv",     "lesbian"};
  // Compares order as well as content. Patterns match anywhere in a name, so a stem such as gambl
  // covers both gamble and gambling.
  EXPECT_EQ(catalog.sensitive_patterns, patterns);
  std::set<std::string> categories;
  for (const auto& [domain, category] : catalog.domain_categories) categories.insert(category);
  EXPECT_EQ(categories, (std::set<std::string>{"file_transfer", "paste", "tunnel", "webhook"}));
}

// An independent count of the list's rules: lines that are neither blank nor comments.
TEST(ShippedCatalog, SuffixRulesMatchTheList) {
  const CatalogData& catalog = shipped();
  // Sets, so a line that appears twice counts once, as it does in the catalogue. The lines keep
  // their ! and *. markers, which does no harm because just the sizes are compared.
  std::set<std::string> normal, wildcard, exception;
  std::string_view text = catalog_embedded_suffix_list();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then becomes size + 1 and
    // the loop ends.
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    // Trailing blanks and the carriage return go first, so that a line of white space counts as
    // blank.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
      line.pop_back();
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    if (line[0] == '!')
      exception.insert(line);
    else if (line.rfind("*.", 0) == 0)
      wildcard.insert(line);
    else
      normal.insert(line);
  }
  EXPECT_EQ(catalog.suffix_rules.size(), normal.size());
  EXPECT_EQ(catalog.wildcard_rules.size(), wildcard.size());
  EXPECT_EQ(catalog.exception_rules.size(), exception.size());
  // Guards against an empty list, for which the comparisons above could pass as 0 equals 0.
  EXPECT_GT(normal.size(), 5000u);
}

TEST(ShippedCatalog, RegistrableDomains) {
  const CatalogData& catalog = shipped();
  // The expected value is the matching public suffix plus one label, so news.bbc.co.uk gives
  // bbc.co.uk and the suffix co.uk gives nothing. For a.b.ck, *.ck makes b.ck the suffix and the
  // whole name is the result. The last host is given in UTF-8 and comes back in Punycode.
  struct Case {
    const char* host;
    std::optional<std::string> expected;
  } cases[] = {
      {"www.example.com", "example.com"},
      {"news.bbc.co.uk", "bbc.co.uk"},
      {"co.uk", std::nullopt},
      {"user.github.io", "user.github.io"},            // private section counts alike
      {"foo.bar.kawasaki.jp", "foo.bar.kawasaki.jp"},  // *.kawasaki.jp
      {"a.city.kawasaki.jp", "city.kawasaki.jp"},      // !city.kawasaki.jp
      {"www.ck", "www.ck"},                            // !www.ck beats *.ck
      {"a.b.ck", "a.b.ck"},
      {"host.invalidtld", std::nullopt},  // no implicit "*" rule
      {"\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd", "xn--fsqu00a.xn--fiqs8s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(catalog_registrable_domain(catalog, c.host), c.expected);
  }
  EXPECT_EQ(catalog_lookup_domain_label(catalog, "www.example.com"), "com");
}

TEST(ShippedCatalog, RuleSourceIsTheCatalogue) {
  const risk::CatalogLookup* lookup = catalog_lookup_get();
  ASSERT_NE(lookup, nullptr);
  // catalog_source returns a function and the second pair of parentheses calls it. Equal pointers
  // show that repeated calls share one view.
  EXPECT_EQ(catalog_source()(), lookup);
  const auto ports = lookup->find_app_usual_ports("com.lemonmojo.RoyalTSX.App", "VXP8K9EDP6");
  ASSERT_TRUE(ports.has_value());
  EXPECT_EQ(ports->size(), 3u);
  // Mixed case and a final dot do not prevent this match, so the rules can pass a host in that
  // form.
  EXPECT_EQ(lookup->domain_category("Paste.Pastebin.com."),
            std::optional<std::string_view>("paste"));
  // One extra letter makes gooogle.com an imitation, while google.com is itself a public domain
  // and so does not count as imitating one.
  EXPECT_TRUE(catalog_imitates_public_domain(shipped(), "gooogle.com"));
  EXPECT_FALSE(catalog_imitates_public_domain(shipped(), "google.com"));
}

}  // namespace
}  // namespace velk::catalog
