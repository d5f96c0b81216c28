/*
 * Checks the choice of interface language, the lookup of texts and the filling of placeholders.
 * The first tests turn stored settings and system language lists into a language; the later ones
 * mostly run tables of cases and compare whole output strings. The language in force is shared by
 * the whole process, so tests whose result depends on it pin it with a ScopedLanguage. The check
 * of the starting language runs in a child process instead, where no earlier test can have changed
 * it.
 */
#include "app/model/localization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "app/model/test_language.h"
#include "app/model/text_table.h"

namespace velk::app {
namespace {

// With kSystem the list is walked in order and the first known prefix decides: {"de", "en-US",
// "zh-Hans"} skips "de" and stops at "en-US", so Chinese further down no longer counts. An
// explicit choice wins over any list.
TEST(EffectiveLanguage, FollowsChoiceOrPreferredLanguages) {
  struct Case {
    const char* name;
    AppLanguage choice;
    std::vector<std::string> preferred;
    UILanguage expected;
  };
  const Case cases[] = {
      {"traditional Chinese counts as Chinese",
       AppLanguage::kSystem,
       {"fr-FR", "zh-Hant-TW"},
       UILanguage::kSimplifiedChinese},
      {"no Chinese or English falls back to English",
       AppLanguage::kSystem,
       {"fr-FR"},
       UILanguage::kEnglish},
      {"letter case is ignored", AppLanguage::kSystem, {"EN-GB"}, UILanguage::kEnglish},
      {"upper-case Chinese", AppLanguage::kSystem, {"ZH-Hans"}, UILanguage::kSimplifiedChinese},
      {"empty list gives English", AppLanguage::kSystem, {}, UILanguage::kEnglish},
      {"first match wins", AppLanguage::kSystem, {"de", "en-US", "zh-Hans"}, UILanguage::kEnglish},
      {"prefix only, not substring", AppLanguage::kSystem, {"x-zh", "ja"}, UILanguage::kEnglish},
      {"explicit Chinese ignores the list",
       AppLanguage::kSimplifiedChinese,
       {"en-US"},
       UILanguage::kSimplifiedChinese},
      {"explicit English ignores the list",
       AppLanguage::kEnglish,
       {"zh-Hans"},
       UILanguage::kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effectiveLanguage(c.choice, c.preferred), c.expected);
  }
}

TEST(AppLanguageSetting, RawValuesAndStoredSetting) {
  ASSERT_EQ(allAppLanguages().size(), 3u);
  EXPECT_EQ(allAppLanguages()[0], AppLanguage::kSystem);
  EXPECT_EQ(allAppLanguages()[1], AppLanguage::kSimplifiedChinese);
  EXPECT_EQ(allAppLanguages()[2], AppLanguage::kEnglish);
  EXPECT_EQ(rawValue(AppLanguage::kSystem), "system");
  EXPECT_EQ(rawValue(AppLanguage::kSimplifiedChinese), "zh-Hans");
  EXPECT_EQ(rawValue(AppLanguage::kEnglish), "en");
  for (AppLanguage language : allAppLanguages()) {
    EXPECT_EQ(appLanguageFromRawValue(rawValue(language)), language);
  }
  // Raw texts match exactly. Unlike the system's identifiers, where "EN-GB" counts as English, a
  // raw "EN" or "zh-hans" is no choice at all.
  EXPECT_EQ(appLanguageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(appLanguageFromRawValue("zh-hans"), std::nullopt);
  EXPECT_EQ(appLanguageFromRawValue(""), std::nullopt);

  EXPECT_EQ(kAppLanguageDefaultsKey, "appLanguage");
  EXPECT_EQ(appLanguageFromStoredSetting(std::nullopt), AppLanguage::kSystem);
  EXPECT_EQ(appLanguageFromStoredSetting("de"), AppLanguage::kSystem);
  EXPECT_EQ(appLanguageFromStoredSetting(" en"), AppLanguage::kSystem);
  EXPECT_EQ(appLanguageFromStoredSetting("en"), AppLanguage::kEnglish);
  EXPECT_EQ(appLanguageFromStoredSetting("zh-Hans"), AppLanguage::kSimplifiedChinese);
}

// Runs in a fresh copy of the test program, so that nothing has set the language or built the
// table before.
TEST(LocalizeDeathTest, StartsInChineseWithoutBuildingTheTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation inside the child would not reach the parent, so three results are folded
  // into the exit code: 0 when all hold, 1 otherwise. The table is asked about after both localize
  // calls, which shows that they did not build it.
  EXPECT_EXIT(
      {
        const bool chinese = currentLanguage() == UILanguage::kSimplifiedChinese;
        const bool unchanged = localize("低") == "低" && localize("语言") == "语言";
        const bool lazy = !textTableIsBuilt();
        std::exit(chinese && unchanged && lazy ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Localize, ChineseReturnsTextUnchangedEnglishLooksItUp) {
  struct Case {
    const char* chinese;
    const char* english;
  };
  // The English forms carry their own spacing: the bracketed row gains a leading space and the
  // sentence row a trailing one, because full-width Chinese punctuation already includes that
  // room.
  const Case cases[] = {
      {"低", "Low"},
      {"严重", "Critical"},
      {"常用于 %@：%@。", "Commonly used for %@: %@. "},
      {"（%@）", " (%@)"},
      {"、", ", "},
      {"本次运行已丢弃", "Dropped this run: "},
      {"自 %@ 起已拦截 %@ 次新连接，最近一次 %@",
       "Blocked %2$@ new connections since %1$@, most recently %3$@"},
      {"不在表中的文字", "不在表中的文字"},  // not a key: shown as passed
      {"Low", "Low"},                        // English is no key either
      {"", ""},
  };
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    for (const Case& c : cases) EXPECT_EQ(localize(c.chinese), c.chinese);
  }
  {
    ScopedLanguage english(UILanguage::kEnglish);
    for (const Case& c : cases) EXPECT_EQ(localize(c.chinese), c.english);
    EXPECT_TRUE(textTableIsBuilt());
  }
}

// English has a singular row for some counted texts; every other count, every text without
// such a row and Chinese keep the text's one form.
TEST(LocalizeCount, SingularOnlyForOneInEnglish) {
  const std::string_view counted = "%@ 个连接";
  {
    ScopedLanguage english(UILanguage::kEnglish);
    // The row keyed "[1] %@ 个连接" supplies this form. The placeholder is still in it: localizeCount
    // picks the template and leaves the number to format.
    EXPECT_EQ(localizeCount(counted, 1), "%@ connection");
    // Singular means exactly 1, so 21 and -1 take the plural too.
    for (int64_t n : {0, 2, 21, -1}) EXPECT_EQ(localizeCount(counted, n), "%@ connections") << n;
    // No singular row exists for this text, so a count of 1 falls back to the plain lookup;
    // comparing with localize keeps the table's wording out of the test.
    EXPECT_EQ(localizeCount("%@ 条文件活动", 1), localize("%@ 条文件活动"));
    EXPECT_EQ(localizeCount("不在表中的文字", 1), "不在表中的文字");
  }
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(localizeCount(counted, 1), counted);
}

TEST(Format, FillsPlaceholdersInOneScan) {
  struct Case {
    const char* name;
    const char* tmpl;
    // FormatArg converts implicitly, so one list can mix texts, integers, flags and doubles; the
    // type decides the form, "80" for 80 but "80.0" for 80.0.
    std::vector<FormatArg> args;
    const char* expected;
  };
  // In "%%@" the first percent starts no placeholder and is copied, then "%@" takes "a", giving
  // "%a". In "%2$@ %@ %@" the positional one gives "b" and the counter still starts at the first
  // argument, giving "b a b". 9223372036854775807 fits a signed 64-bit integer, so it names an
  // argument past the list and gives nothing; the longer row of nines does not fit and stays as
  // text.
  const Case cases[] = {
      {"missing second argument is empty", "%@（团队 %@）", {"A"}, "A（团队 ）"},
      {"percent after a placeholder stays", "置信度：%@%", {80}, "置信度：80%"},
      {"English percent", "Confidence: %@%", {80}, "Confidence: 80%"},
      {"positional reorders",
       "Blocked %2$@ new connections since %1$@, most recently %3$@",
       {"since", "count", "last"},
       "Blocked count new connections since since, most recently last"},
      {"placeholder number 0 is copied", "%0$@ and %@", {"a"}, "%0$@ and a"},
      {"more placeholders than arguments", "%@-%@-%@", {"a"}, "a--"},
      {"extra arguments ignored", "%@", {"a", "b", "c"}, "a"},
      {"doubled percent is no escape", "%%@", {"a"}, "%a"},
      {"percent at the end", "100%", {}, "100%"},
      {"percent before a blank", "50% off %@", {"x"}, "50% off x"},
      {"argument holding a placeholder is not expanded", "%@ and %@", {"%@", "x"}, "%@ and x"},
      {"argument holding a positional placeholder", "[%@]", {"%1$@"}, "[%1$@]"},
      {"positional does not move the counter", "%2$@ %@ %@", {"a", "b"}, "b a b"},
      {"same argument twice", "%1$@%1$@", {"a"}, "aa"},
      {"positional past the list is empty", "<%5$@>", {"a"}, "<>"},
      {"number too large for 64 bits is literal",
       "%99999999999999999999$@",
       {"a"},
       "%99999999999999999999$@"},
      {"largest 64-bit argument number is empty", "<%9223372036854775807$@>", {"a"}, "<>"},
      {"digits without $@ are literal", "%1@ %12", {"a"}, "%1@ %12"},
      {"dollar without digits is literal", "%$@", {"a"}, "%$@"},
      {"no placeholder", "plain text", {"a"}, "plain text"},
      {"empty template", "", {"a"}, ""},
      {"printf style is left alone", "%.1f 次/分钟", {"a"}, "%.1f 次/分钟"},
      {"integers in decimal",
       "%@ %@ %@",
       {-5, std::numeric_limits<uint64_t>::max(), int64_t{0}},
       "-5 18446744073709551615 0"},
      {"flags and doubles", "%@ %@ %@", {true, 80.0, 0.25}, "true 80.0 0.25"},
      {"multibyte text around placeholders", "端口 %@ %@", {"TCP", 443}, "端口 TCP 443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.tmpl, c.args), c.expected);
  }
}

// Callers pass arguments in the Chinese order whatever the language. The English row numbers its
// placeholders, so with {"yesterday", 3, "today"} "%2$@" takes 3 first and "%1$@" takes
// "yesterday" after it.
TEST(Format, EnglishTemplateTakesArgumentsInChineseOrder) {
  const char* kTemplate = "自 %@ 起已拦截 %@ 次新连接，最近一次 %@";
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(localizedFormat(kTemplate, {"昨天", 3, "今天"}),
              "自 昨天 起已拦截 3 次新连接，最近一次 今天");
  }
  {
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(localizedFormat(kTemplate, {"yesterday", 3, "today"}),
              "Blocked 3 new connections since yesterday, most recently today");
    EXPECT_EQ(localizedFormat("置信度：%@%", {80}), "Confidence: 80%");
    EXPECT_EQ(localizedFormat("%@（团队 %@）", {"Developer signature"}),
              "Developer signature (team )");
  }
}

}  // namespace
}  // namespace velk::app
