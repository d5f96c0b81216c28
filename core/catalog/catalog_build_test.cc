/*
 * Feeds small JSON documents and suffix lists to catalog_build and checks which ones load and what
 * the resulting CatalogData holds. A test usually starts from a valid DocumentParts, replaces the
 * members it cares about and passes text() on, to build_or_fail when it inspects the contents or
 * to builds when it needs just a yes or no. The rows made by document_cases are run by
 * DocumentRules. The last test takes the process-wide catalogue from catalog_get instead and
 * checks that concurrent callers share it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/catalog/catalog_test_util.h"

namespace velk::catalog {
namespace {

using testing::app_json;
using testing::build_or_fail;
using testing::builds;
using testing::DocumentParts;
using testing::kFixtureSuffixList;

TEST(CatalogBuild, FixtureLoadsEveryPart) {
  DocumentParts parts;
  // The first entry spells out the optional members, with port 443 repeated on purpose of the
  // later comparison: usual_ports is a list, so both copies must survive. The second entry takes
  // app_json's default extra, which supplies the category alone.
  parts.applications =
      "[" +
      app_json("com.google.Chrome", "EQHXZ8M8AV", "GoogleChrome",
               R"("vendor": "Google", "category": "browser", "usual_ports": [80, 443, 443],
                                   "launch_label_prefixes": ["com.google.keystone."])") +
      "," + app_json("com.example.Bare", "ABCDE12345", "Bare") + "]";
  const CatalogData catalog = build_or_fail(parts.text());
  EXPECT_EQ(catalog.version, "v1");
  // Fatal on a mismatch, because the code below indexes entries 0 and 1.
  ASSERT_EQ(catalog.applications.size(), 2u);
  const PublicApp& chrome = catalog.applications[0];
  EXPECT_EQ(chrome.bundle_id, "com.google.Chrome");
  EXPECT_EQ(chrome.team_id, "EQHXZ8M8AV");
  EXPECT_EQ(chrome.label, "GoogleChrome");
  EXPECT_EQ(chrome.vendor, "Google");
  EXPECT_EQ(chrome.category, AppCategory::kBrowser);
  EXPECT_EQ(chrome.usual_ports, (std::vector<uint16_t>{80, 443, 443}));
  EXPECT_EQ(chrome.launch_label_prefixes, (std::vector<std::string>{"com.google.keystone."}));
  // Absent optional members load as empty values.
  const PublicApp& bare = catalog.applications[1];
  EXPECT_EQ(bare.vendor, "");
  EXPECT_TRUE(bare.usual_ports.empty());
  EXPECT_TRUE(bare.launch_label_prefixes.empty());
  EXPECT_EQ(catalog.sensitive_patterns, (std::vector<std::string>{"sex", "porn"}));
  EXPECT_EQ(catalog.sensitive_domains, (TextSet{"private.t"}));
  EXPECT_EQ(catalog.domain_categories, (TextMap{{"a.k.t", "webhook"}, {"k.t", "tunnel"}}));
  // Rules are sorted into three sets by their marker and stored without it: *.w becomes w in
  // wildcard_rules and !x.w becomes x.w in exception_rules.
  EXPECT_EQ(catalog.suffix_rules, (TextSet{"s.t", "t", "u"}));
  EXPECT_EQ(catalog.wildcard_rules, (TextSet{"w"}));
  EXPECT_EQ(catalog.exception_rules, (TextSet{"x.w"}));
  EXPECT_EQ(catalog.public_domains, (TextSet{"abcd.t", "example.t"}));
}

TEST(CatalogBuild, ArrayFormsLoadLikeObjects) {
  // Values in the array form are matched by position: bundle_id, team_id, label, sensitive,
  // vendor, category, usual_ports. The eighth, launch_label_prefixes, is left off the end, which
  // is allowed because it is optional.
  const std::string app =
      R"(["com.example.App", "ABCDE12345", "Example", true, "Vendor", "utility", [22]])";
  // The document array follows the reader's member order, so sensitive_domains comes before
  // sensitive_patterns; swapping two of these values would load them into the wrong members.
  const std::string document =
      R"(["v2", ["abcd.t"], [)" + app + R"(], ["private.t"], ["sex"], {"k.t": "tunnel"}])";
  const CatalogData catalog = build_or_fail(document);
  EXPECT_EQ(catalog.version, "v2");
  ASSERT_EQ(catalog.applications.size(), 1u);
  EXPECT_TRUE(catalog.applications[0].sensitive);
  EXPECT_EQ(catalog.applications[0].category, AppCategory::kUtility);
  EXPECT_EQ(catalog.applications[0].usual_ports, (std::vector<uint16_t>{22}));
  EXPECT_EQ(catalog.public_domains, (TextSet{"abcd.t"}));
}

TEST(CatalogBuild, ReaderKeepsAndDropsAsDocumented) {
  DocumentParts parts;
  // Repeats are treated by container: the set of public domains folds them into one, the pattern
  // list keeps both copies of sex in order, and the category map keeps the later value, so k.t
  // ends as paste and not tunnel.
  parts.public_domains = R"(["abcd.t", "abcd.t"])";
  parts.sensitive_patterns = R"(["sex", "sex", "porn"])";
  parts.domain_categories = R"({"k.t": "tunnel", "k.t": "paste"})";
  // Texts are taken exactly as written: no trimming, no lower-casing.
  parts.sensitive_domains = R"([" Private.T "])";
  const CatalogData catalog = build_or_fail(parts.text());
  EXPECT_EQ(catalog.public_domains, (TextSet{"abcd.t"}));
  EXPECT_EQ(catalog.sensitive_patterns, (std::vector<std::string>{"sex", "sex", "porn"}));
  EXPECT_EQ(catalog.domain_categories, (TextMap{{"k.t", "paste"}}));
  EXPECT_EQ(catalog.sensitive_domains, (TextSet{" Private.T "}));
}

// One row of the DocumentRules table. The name is a borrowed pointer, so it has to be a string
// literal or outlive the row, while the document is assembled at run time and is therefore owned.
struct DocumentCase {
  const char* name;
  std::string document;
  bool loads;
};

std::vector<DocumentCase> document_cases() {
  std::vector<DocumentCase> cases;
  // Every call starts from a fresh valid DocumentParts, so an edit cannot leak into the next row
  // and a refusal comes from that edit. The edit runs before the call returns, which is why the
  // lambdas may capture the local helpers by reference.
  const auto with = [&](const char* name, bool loads, auto&& edit) {
    DocumentParts parts;
    edit(parts);
    cases.push_back({name, parts.text(), loads});
  };
  const auto apps = [](std::string one) { return "[" + one + "]"; };
  // Makes a one-entry applications array. The extra text replaces app_json's default category, so
  // a row about another member must repeat a valid category or it would be refused for lacking
  // one.
  const auto app = [&](std::string_view extra, std::string_view team = "ABCDE12345",
                       std::string_view label = "Example") {
    return apps(app_json("com.example.App", team, label, extra));
  };

  with("unchanged", true, [](DocumentParts&) {});
  with("provenance and unknown members", true, [&](DocumentParts& p) {
    // Unknown members are skipped at both levels, document and application, even with values that
    // no known member accepts, such as 2.5e3, null or nested arrays.
    p.extra_members =
        R"("provenance": {"source": "x", "deep": [[[1, 2.5e3, null]]]}, "other": null, )";
    p.applications = apps(
        app_json("com.example.App", "ABCDE12345", "Example",
                 R"("category": "unknown", "provenance": {"source": "s", "requirement": "r"})"));
  });
  // Written out by hand because DocumentParts::text() writes all six members.
  cases.push_back(
      {"without sensitive_patterns",
       R"({"version": "v1", "public_domains": [], "applications": [], "sensitive_domains": [],
                       "domain_categories": {}})",
       false});
  // The extra members come first in the text, so v0 precedes the regular version member and the
  // document holds that name twice.
  with("version given twice", false,
       [](DocumentParts& p) { p.extra_members = R"("version": "v0", )"; });
  with("version null", false, [](DocumentParts& p) { p.version = "null"; });
  // The limit counts the bytes of the value, without the JSON quotes added around it.
  with("version of 64 bytes", true,
       [](DocumentParts& p) { p.version = "\"" + std::string(64, 'v') + "\""; });
  with("version of 65 bytes", false,
       [](DocumentParts& p) { p.version = "\"" + std::string(65, 'v') + "\""; });
  with("empty version", false, [](DocumentParts& p) { p.version = R"("")"; });
  with("public_domains not strings", false, [](DocumentParts& p) { p.public_domains = "[1]"; });
  with("categories not strings", false,
       [](DocumentParts& p) { p.domain_categories = R"({"k.t": 1})"; });
  // The first two braces are the member's value and the third closes the document, so the x and
  // the final brace from text() are left over after a complete object.
  with("trailing text", false, [](DocumentParts& p) { p.domain_categories = R"({}} x)"; });
  // With an empty extra, app_json writes no category at all. The reader accepts that and leaves
  // the text empty; it is the later build step that refuses it.
  with("application without category", false, [&](DocumentParts& p) { p.applications = app(""); });
  with("application with unknown category", false,
       [&](DocumentParts& p) { p.applications = app(R"("category": "games")"); });
  // An optional member may be absent, but null does not stand for absence.
  with("application vendor null", false,
       [&](DocumentParts& p) { p.applications = app(R"("category": "unknown", "vendor": null)"); });
  with("application member twice", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "category": "browser")");
  });
  // Written by hand because app_json always includes the sensitive member.
  with("application without sensitive", false, [](DocumentParts& p) {
    p.applications =
        R"([{"bundle_id": "a.b", "team_id": "ABCDE12345", "label": "L", "category": "unknown"}])";
  });
  with("team id of 9", false,
       [&](DocumentParts& p) { p.applications = app(R"("category": "unknown")", "ABCDE1234"); });
  with("team id of 11", false,
       [&](DocumentParts& p) { p.applications = app(R"("category": "unknown")", "ABCDE123456"); });
  with("team id lower case", false,
       [&](DocumentParts& p) { p.applications = app(R"("category": "unknown")", "aBCDE12345"); });
  with("label with >", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", "a>b");
  });
  with("label with <", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", "a<b");
  });
  // The doubled backslash puts a JSON escape into the document, so the label contains a tab once
  // decoded. A raw tab byte is invalid inside a JSON string and would test the grammar instead of
  // the label rule.
  with("label with a tab", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", "a\\tb");
  });
  // U+0085 lies in the control range U+0080 to U+009F and is refused; U+00A0 in the next row is
  // the first code point past that range and is accepted.
  with("label with U+0085", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", "a\\u0085b");
  });
  with("label with U+00A0", true, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", "a\\u00a0b");
  });
  with("label of 253 bytes", true, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", std::string(253, 'l'));
  });
  with("label of 254 bytes", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", std::string(254, 'l'));
  });
  with("empty label", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown")", "ABCDE12345", "");
  });
  with("empty bundle id", false,
       [](DocumentParts& p) { p.applications = "[" + app_json("", "ABCDE12345", "L") + "]"; });
  with("bundle id with underscore", false, [](DocumentParts& p) {
    p.applications = "[" + app_json("com.a_b", "ABCDE12345", "L") + "]";
  });
  with("vendor of 64 bytes", true, [&](DocumentParts& p) {
    // The raw literal ends with the quote that opens the vendor string, and the last piece closes
    // it, leaving exactly 64 bytes between them.
    p.applications = app(R"("category": "unknown", "vendor": ")" + std::string(64, 'v') + "\"");
  });
  with("vendor of 65 bytes", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "vendor": ")" + std::string(65, 'v') + "\"");
  });
  with("port 0", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": [0])");
  });
  with("port 65535", true, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": [65535])");
  });
  // One more than a uint16_t can hold, so it must be refused and not wrap round to 0.
  with("port 65536", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": [65536])");
  });
  // Both 80.0 here and 8e1 in the next row equal 80, yet a port has to be written as a plain
  // integer.
  with("port with fraction", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": [80.0])");
  });
  with("port with exponent", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": [8e1])");
  });
  with("negative port", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": [-1])");
  });
  // Repeats port 80 n times, so ports(2) gives [80,80]. Duplicates are allowed in the list, which
  // leaves the count as the thing under test.
  const auto ports = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) list += (i ? ",80" : "80");
    return list + "]";
  };
  with("64 ports", true, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": )" + ports(64));
  });
  with("65 ports", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "usual_ports": )" + ports(65));
  });
  // Makes n distinct prefixes that each end in the required dot, so prefixes(2) gives
  // ["p0.","p1."] and the count alone decides the outcome.
  const auto prefixes = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i)
      list += std::string(i ? "," : "") + "\"p" + std::to_string(i) + ".\"";
    return list + "]";
  };
  with("8 prefixes", true, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "launch_label_prefixes": )" + prefixes(8));
  });
  with("9 prefixes", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "launch_label_prefixes": )" + prefixes(9));
  });
  with("prefix without final dot", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "launch_label_prefixes": ["com.example"])");
  });
  with("prefix with a blank", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "launch_label_prefixes": ["com.ex ample."])");
  });
  with("prefix of 128 bytes", true, [&](DocumentParts& p) {
    // 127 letters and the final dot make 128 bytes, the longest prefix accepted; the next row adds
    // one letter.
    p.applications = app(R"("category": "unknown", "launch_label_prefixes": [")" +
                         std::string(127, 'p') + ".\"]");
  });
  with("prefix of 129 bytes", false, [&](DocumentParts& p) {
    p.applications = app(R"("category": "unknown", "launch_label_prefixes": [")" +
                         std::string(128, 'p') + ".\"]");
  });
  // An application is identified by bundle id and team id together. The differing labels A and B
  // do not make these two entries distinct, whereas the other team id in the next row does.
  with("same bundle and team twice", false, [](DocumentParts& p) {
    p.applications = "[" + app_json("com.a.b", "ABCDE12345", "A") + "," +
                     app_json("com.a.b", "ABCDE12345", "B") + "]";
  });
  with("same bundle, other team", true, [](DocumentParts& p) {
    p.applications = "[" + app_json("com.a.b", "ABCDE12345", "A") + "," +
                     app_json("com.a.b", "ZYXWV98765", "B") + "]";
  });
  // The document object is the first level.
  with("nesting of 128 levels in an unknown member", true, [](DocumentParts& p) {
    // 127 brackets inside the document's own brace reach depth 128, the limit; the next row goes
    // one deeper.
    p.extra_members = R"("deep": )" + std::string(127, '[') + std::string(127, ']') + ", ";
  });
  with("nesting of 129 levels in an unknown member", false, [](DocumentParts& p) {
    p.extra_members = R"("deep": )" + std::string(128, '[') + std::string(128, ']') + ", ";
  });
  with("brackets inside strings do not nest", true, [](DocumentParts& p) {
    // The 300 brackets are string content. The escaped quote after them does not end the string,
    // so the brace that follows is content as well.
    p.extra_members = R"("deep": ")" + std::string(300, '[') + R"(\"{", )";
  });
  // The depth is checked over the whole text before any member is read, so this is refused at the
  // limit, ahead of the check that public_domains holds strings.
  with("nesting past 128 levels in a known member", false,
       [](DocumentParts& p) { p.public_domains = std::string(130, '[') + std::string(130, ']'); });
  return cases;
}

// The expectation is not fatal, so one wrong row does not hide the others, and the trace puts the
// row's name in the failure message.
TEST(CatalogBuild, DocumentRules) {
  for (const DocumentCase& c : document_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(builds(c.document), c.loads);
  }
}

TEST(CatalogBuild, SuffixListRules) {
  // The document stays the same valid one throughout, so the suffix list decides each result.
  const std::string document = DocumentParts().text();
  // White space around a rule is trimmed, including U+00A0 and U+3000 given as UTF-8 bytes, but a
  // space within a rule refuses the list. One bad line is enough to refuse it, even after a valid
  // one.
  struct Case {
    const char* name;
    std::string list;
    bool loads;
  } cases[] = {
      {"fixture", std::string(kFixtureSuffixList), true},
      {"crlf lines and no final newline", "t\r\n*.w\r\n!x.w", true},
      {"white space only line", "t\n   \t\n", true},
      {"indented comment", "t\n    // comment\n", true},
      {"non-breaking spaces around a rule", "\xc2\xa0t\xe3\x80\x80\n", true},
      {"bare star", "t\n*\n", false},
      {"star inside a rule", "t\na.*.t\n", false},
      {"space inside a rule", "t\nfoo bar\n", false},
      {"lone exclamation mark", "t\n!\n", false},
      {"wildcard without name", "t\n*.\n", false},
      {"underscore", "t\nfoo_bar.t\n", false},
      {"non-ASCII rule", "t\n\xe4\xb8\xad\xe5\x9b\xbd\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(builds(document, c.list), c.loads);
  }
  // Non-ASCII rules are stored in their Punycode form.
  const CatalogData catalog = build_or_fail(document, "t\n\xe4\xb8\xad\xe5\x9b\xbd\n*.T.\n");
  EXPECT_TRUE(catalog.suffix_rules.contains("xn--fiqs8s"));
  // The line *.T. is stored as t: the wildcard marker and the final dot are removed and the letter
  // is lower-cased.
  EXPECT_TRUE(catalog.wildcard_rules.contains("t"));
}

TEST(CatalogBuild, PublicDomainFilter) {
  DocumentParts parts;
  // Among the names that drop out, sub.abcd.t has abcd.t as its registrable domain, s.t and t are
  // suffixes themselves, *.w makes y.w a suffix, and no rule covers none.zz. The name private.t is
  // listed as sensitive and mysex.t contains a pattern. Such names are left out without failing
  // the build.
  parts.public_domains =
      R"(["abcd.t", "Abcd.t", "abcd.t.", "sub.abcd.t", "s.t", "t", "1.2.3.4", "x.w", "y.w", "a.y.w", "none.zz",
          "private.t", "a.private.t", "mysex.t", "ok.s.t"])";
  const CatalogData catalog = build_or_fail(parts.text());
  // Kept: own registrable domain, not sensitive. The exception rule makes x.w registrable and
  // the wildcard makes a.y.w one.
  EXPECT_EQ(catalog.public_domains, (TextSet{"a.y.w", "abcd.t", "ok.s.t", "x.w"}));
}

TEST(CatalogBuild, SensitiveNames) {
  DocumentParts parts;
  parts.sensitive_domains = R"(["private.t", "zone.t"])";
  parts.sensitive_patterns = R"(["sex", "bible"])";
  const CatalogData catalog = build_or_fail(parts.text());
  // Listed domains match on whole labels, so a.private.t is sensitive and notprivate.t is not.
  // Patterns match anywhere in the name, so essex.t is caught by sex, but the dot in se.x.t breaks
  // the match. PRIVATE.T is not matched, so a caller has to pass the name in lower case.
  struct Case {
    const char* name;
    bool sensitive;
  } cases[] = {
      {"private.t", true},     {"a.private.t", true}, {"a.b.c.private.t", true},
      {"notprivate.t", false}, {"essex.t", true},     {"sussex-bible.t", true},
      {"se.x.t", false},       {"s.ex.t", false},     {"zone.t", true},
      {"ozone.t", false},      {"PRIVATE.T", false},  {"example.t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalog_is_sensitive_domain(catalog, c.name), c.sensitive);
  }
  // A pattern may straddle a dot.
  DocumentParts dotted;
  // The pattern e.x is found in se.x.t, the same name that the pattern sex missed above.
  dotted.sensitive_patterns = R"(["e.x"])";
  EXPECT_TRUE(catalog_is_sensitive_domain(build_or_fail(dotted.text()), "se.x.t"));
}

TEST(CatalogGet, TwoThreadsShareOneBuild) {
  const CatalogData* first = nullptr;
  const CatalogData* second = nullptr;
  std::thread a([&] { first = catalog_get(); });
  std::thread b([&] { second = catalog_get(); });
  // Both joins must come before the pointers are read; they make the threads' writes visible here
  // and rule out a data race.
  a.join();
  b.join();
  // Checked first because two failed calls would both give null and compare equal.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(catalog_get(), first);
}

}  // namespace
}  // namespace velk::catalog
