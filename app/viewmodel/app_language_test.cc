/*
 * Checks how a stored setting and a list of preferred languages combine into the interface
 * language, and when that language comes into force. The first test runs a table of cases through
 * the resolving function, which leaves the language in force alone. The second calls the settling
 * and choosing functions in turn and reads the current language after each.
 */
#include "app/viewmodel/app_language.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"
#include "app/viewmodel/testing/fakes.h"

namespace velk::app::viewmodel {
namespace {

TEST(AppLanguageTest, SettledFromTheStoredChoiceAndPreferredLanguages) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> preferred;
    UILanguage expected;
    const char* locale;
  };
  // The preferred languages are picked so that a wrong reading shows. "ZH-HANS" with en-US gives
  // English, so the stored text is matched by exact case; "english" with zh-CN gives Chinese, so
  // it was not taken for "en". In the first row fr-FR is passed over and zh-Hans-CN decides,
  // whereas in the last row en-GB comes first and wins over zh-CN.
  const std::vector<Case> cases = {
      {std::nullopt, {"fr-FR", "zh-Hans-CN"}, UILanguage::kSimplifiedChinese, "zh-Hans"},
      {std::nullopt, {"de-DE"}, UILanguage::kEnglish, "en"},
      {std::nullopt, {}, UILanguage::kEnglish, "en"},
      {std::string("ZH-HANS"), {"en-US"}, UILanguage::kEnglish, "en"},
      {std::string("english"), {"zh-CN"}, UILanguage::kSimplifiedChinese, "zh-Hans"},
      {std::string("en"), {"zh-CN"}, UILanguage::kEnglish, "en"},
      {std::string("zh-Hans"), {"en-GB"}, UILanguage::kSimplifiedChinese, "zh-Hans"},
      {std::string("system"), {"en-GB", "zh-CN"}, UILanguage::kEnglish, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(missing)"));
    // Settings are made anew for each case, so a row without a stored value does not see the text
    // of the row before.
    testing::TempSettings settings;
    if (c.stored) settings.settings().set("appLanguage", *c.stored);
    const UILanguage language = resolveInterfaceLanguage(settings.settings(), c.preferred);
    EXPECT_EQ(language, c.expected);
    EXPECT_EQ(windowLocaleName(language), c.locale);
    // An unknown stored text is read as "system" but never rewritten.
    EXPECT_EQ(settings.settings().text("appLanguage"), c.stored);
  }
}

// The owner puts what it settles or what the user chose into force, and only that.
TEST(AppLanguageTest, SettlingAndChoosingPutTheLanguageIntoForce) {
  // Chinese is the starting point, so the English expected after settling has to come from the
  // settling call.
  ScopedLanguage restore(UILanguage::kSimplifiedChinese);
  testing::TempSettings settings;
  settings.settings().set("appLanguage", std::string("en"));
  // The stored "en" wins over the preferred zh-CN.
  EXPECT_EQ(settleInterfaceLanguage(settings.settings(), {"zh-CN"}), UILanguage::kEnglish);
  EXPECT_EQ(currentLanguage(), UILanguage::kEnglish);

  // The setting still holds "en" here, yet the result is Chinese: the choice passed in counts, not
  // the stored one.
  EXPECT_EQ(chooseInterfaceLanguage(AppLanguage::kSystem, {"zh-Hans-CN"}),
            UILanguage::kSimplifiedChinese);
  EXPECT_EQ(currentLanguage(), UILanguage::kSimplifiedChinese);
  EXPECT_EQ(chooseInterfaceLanguage(AppLanguage::kEnglish, {"zh-Hans-CN"}), UILanguage::kEnglish);
  EXPECT_EQ(currentLanguage(), UILanguage::kEnglish);
  // Choosing stores nothing: the settings screen stores the choice itself.
  EXPECT_EQ(settings.settings().text("appLanguage"), std::string("en"));
}

}  // namespace
}  // namespace velk::app::viewmodel
