/*
 * Checks the application lookups against a small catalogue built from JSON text. The fixture holds
 * two public applications and one sensitive one, so a test can show both what is found and what is
 * held back. Labels are tried with and without mask terms, and near misses in case or spacing must
 * not match.
 */
#include "core/catalog/app_lookup.h"

#include <gtest/gtest.h>

#include "core/catalog/catalog_test_util.h"

namespace velk::catalog {
namespace {

using testing::app_json;
using testing::build_or_fail;
using testing::DocumentParts;

class AppLookupTest : public ::testing::Test {
 protected:
  AppLookupTest() {
    DocumentParts parts;
    parts.applications = "[" + app_json("com.google.Chrome", "EQHXZ8M8AV", "GoogleChrome") + "," +
                         app_json("org.example.Secret", "SECRET1234", "Secret Diary") + "," +
                         app_json("com.example.Notes", "NOTES12345", "Notes Pro") + "]";
    // Turns the second entry sensitive. The search for the flag starts at the first "Secret", past
    // the Chrome entry, so Chrome stays public. Should the flag's spelling change, find returns
    // npos and replace throws, so the fixture cannot quietly run with no sensitive entry.
    parts.applications.replace(
        parts.applications.find(R"("sensitive": false)", parts.applications.find("Secret")), 18,
        R"("sensitive": true )");
    catalog_ = build_or_fail(parts.text());
  }
  // Pointers from catalog_find_app refer into this member, which lives as long as the test's
  // fixture object.
  CatalogData catalog_;
};

TEST_F(AppLookupTest, FindAppNeedsBothIdentifiersExactly) {
  const PublicApp* chrome = catalog_find_app(catalog_, "com.google.Chrome", "EQHXZ8M8AV");
  ASSERT_NE(chrome, nullptr);
  EXPECT_EQ(chrome->label, "GoogleChrome");
  EXPECT_EQ(catalog_find_app(catalog_, "com.google.Chrome", "eqhxz8m8av"), nullptr);
  EXPECT_EQ(catalog_find_app(catalog_, "com.google.chrome", "EQHXZ8M8AV"), nullptr);
  EXPECT_EQ(catalog_find_app(catalog_, "com.google.Chrome", ""), nullptr);
  // Sensitive entries are found; the caller decides what to disclose.
  const PublicApp* secret = catalog_find_app(catalog_, "org.example.Secret", "SECRET1234");
  ASSERT_NE(secret, nullptr);
  EXPECT_TRUE(secret->sensitive);
}

// Mask terms are matched as written against lower-cased text: "eqhx" hits the team EQHXZ8M8AV,
// while "Notes" with its capital hits nothing. An empty term is contained in every text, so it
// withholds every label.
TEST_F(AppLookupTest, PublicLabel) {
  struct Case {
    const char* name;
    std::string bundle;
    std::optional<std::string_view> team;
    MaskTerms masks;
    std::optional<std::string> expected;
  } cases[] = {
      {"public", "com.google.Chrome", "EQHXZ8M8AV", {}, "GoogleChrome"},
      {"no team", "com.google.Chrome", std::nullopt, {}, std::nullopt},
      {"wrong team case", "com.google.Chrome", "eqhxz8m8av", {}, std::nullopt},
      {"sensitive application", "org.example.Secret", "SECRET1234", {}, std::nullopt},
      {"label term after lower-casing", "com.example.Notes", "NOTES12345", {"notes"}, std::nullopt},
      {"capitalised term withholds nothing",
       "com.example.Notes",
       "NOTES12345",
       {"Notes"},
       "Notes Pro"},
      {"bundle identifier masked", "com.google.Chrome", "EQHXZ8M8AV", {"google"}, std::nullopt},
      {"team identifier masked", "com.google.Chrome", "EQHXZ8M8AV", {"eqhx"}, std::nullopt},
      {"unrelated term", "com.google.Chrome", "EQHXZ8M8AV", {"firefox"}, "GoogleChrome"},
      {"empty term withholds everything", "com.google.Chrome", "EQHXZ8M8AV", {""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalog_public_app_label(catalog_, c.bundle, c.team, c.masks), c.expected);
  }
}

TEST_F(AppLookupTest, PublicLabelTestAndCount) {
  EXPECT_TRUE(catalog_is_public_app_label(catalog_, "GoogleChrome"));
  EXPECT_FALSE(catalog_is_public_app_label(catalog_, "GoogleChrome "));
  EXPECT_FALSE(catalog_is_public_app_label(catalog_, "googlechrome"));
  EXPECT_FALSE(catalog_is_public_app_label(catalog_, "Secret Diary"));
  // Three entries less the sensitive one.
  EXPECT_EQ(catalog_public_app_count(catalog_), 2u);
}

}  // namespace
}  // namespace velk::catalog
