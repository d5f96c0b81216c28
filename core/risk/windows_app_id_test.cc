/*
 * Checks both identifier functions against tables in which a refused case mostly departs from a
 * valid identifier in one respect, so a failure points at the rule concerned. Each loop traces the
 * case name, which GoogleTest prints with a failed expectation. The second table passes the family
 * name and the user model id separately, since the answer depends on how the two fit together.
 */
#include "core/risk/windows_app_id.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::risk {
namespace {

// This is 41 bytes long: a 27-byte name, "_" and 13 characters. With "!" and 64 units the total is
// 106, well under 129, so the application-id limit decides the length cases below.
constexpr const char* kFamily = "Microsoft.WindowsCalculator_8wekyb3d8bbwe";

TEST(WindowsPackageFamilyName, Validation) {
  struct Case {
    const char* name;
    std::string family;
    bool valid;
  };
  // "Contoso_App_8wekyb3d8bbwe" is split at its first underscore, which leaves a 17-character
  // publisher id and fails on length.
  const Case cases[] = {
      {"typical", kFamily, true},
      {"upper-case publisher id", "Contoso.App_8WEKYB3D8BBWE", true},
      {"three-byte name", "abc_8wekyb3d8bbwe", true},
      {"fifty-byte name", std::string(50, 'a') + "_8wekyb3d8bbwe", true},
      {"two-byte name", "ab_8wekyb3d8bbwe", false},
      {"fifty-one-byte name", std::string(51, 'a') + "_8wekyb3d8bbwe", false},
      {"no separator", "Contoso.App8wekyb3d8bbwe", false},
      {"blank in name", "Contoso App_8wekyb3d8bbwe", false},
      {"publisher id with o", "Contoso.App_8wekyb3d8bbwo", false},
      {"publisher id with I", "Contoso.App_8wekyb3d8bbwI", false},
      {"publisher id of 12", "Contoso.App_8wekyb3d8bbw", false},
      {"publisher id of 14", "Contoso.App_8wekyb3d8bbwee", false},
      {"second underscore", "Contoso_App_8wekyb3d8bbwe", false},
      {"trailing blank is not trimmed", std::string(kFamily) + " ", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_app_id_validate(c.family), c.valid);
  }
}

TEST(WindowsAppUserModelId, Parse) {
  const std::string family = kFamily;
  struct Case {
    const char* name;
    std::string family;
    std::string user_model_id;
    bool valid;
  };
  // In the "bad" case both family parts agree, so only the validation of the family name can
  // refuse it. In "!A!B" the first "!" separates, and the second is refused as part of the
  // application id.
  const Case cases[] = {
      {"typical", family, family + "!App", true},
      {"family differs in letter case", family, "microsoft.windowscalculator_8WEKYB3D8BBWE!App",
       true},
      {"64 units", family, family + "!" + std::string(64, 'x'), true},
      {"65 units", family, family + "!" + std::string(65, 'x'), false},
      {"empty application id", family, family + "!", false},
      {"no bang", family, family + "App", false},
      {"other family", family, "Contoso.App_8wekyb3d8bbwe!App", false},
      {"longer family part", family, family + "x!App", false},
      {"invalid family", "bad", "bad!App", false},
      {"blank in application id", family, family + "!A pp", false},
      {"no-break space in application id", family, family + "!A\xC2\xA0", false},
      {"control character", family, family + "!A\x01", false},
      {"c1 control character", family, family + "!A\xC2\x90", false},
      {"second bang", family, family + "!A!B", false},
      {"non-ascii letters allowed", family, family + "!\xC3\xA9", true},
      // 32 characters outside the basic plane are 64 units; one more is 66.
      {"astral characters count twice", family,
       [] {
         std::string id = std::string(kFamily) + "!";
         // Each character is 4 bytes in UTF-8, so the id takes 128 bytes; counting bytes instead
         // of UTF-16 units would wrongly refuse it.
         for (int i = 0; i < 32; ++i) id += "\xF0\x9F\x98\x80";
         return id;
       }(),
       true},
      {"astral characters over the limit", family,
       [] {
         std::string id = std::string(kFamily) + "!";
         for (int i = 0; i < 32; ++i) id += "\xF0\x9F\x98\x80";
         // The "x" adds a single unit, which gives 64 + 1 = 65 and lands just past the limit.
         return id + "x";
       }(),
       false},
      {"invalid utf-8", family, family + "!\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_app_id_parse(c.family, c.user_model_id), c.valid);
  }
}

}  // namespace
}  // namespace velk::risk
