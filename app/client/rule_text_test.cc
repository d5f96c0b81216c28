/*
 * Checks the lookup from rule identifier to shown texts against fixed strings and for
 * completeness. Each test sets the interface language with a ScopedLanguage before it calls
 * ruleText, because the texts are chosen at the moment of the call. One list of identifiers drives
 * the completeness check, while the other tests cover exact wording, the general row and values
 * that outlive a language change.
 */
#include "app/client/rule_text.h"

#include <gtest/gtest.h>

#include <set>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

// A rule missing from this list is not covered by the completeness test. An identifier listed
// twice makes that test fail, because the set of titles then ends up smaller than the array.
const char* const kRuleIds[] = {
    "APP-SIGN-001",      "APP-PATH-001",      "NET-PORT-001",        "NET-SERVICE-001",
    "NET-UPLOAD-001",    "NET-BEACON-001",    "NET-INBOUND-001",     "NET-COUNTRY-001",
    "NET-ASN-001",       "FILE-NET-001",      "PERSIST-LAUNCHD-001", "PERSIST-LOGIN-001",
    "PERSIST-SCHED-001", "APP-MASQ-001",      "APP-LABEL-001",       "APP-SIGN-002",
    "APP-QUAR-001",      "APP-ENT-001",       "PROC-TREE-001",       "PROC-SETUID-001",
    "NET-LISTEN-001",    "NET-PROCBYTES-001", "NET-DNSCFG-001",      "SYS-POSTURE-001",
    "SYS-EXT-001",       "SYS-PROFILE-001"};

TEST(RuleText, NamedRuleInBothLanguages) {
  {
    // The inner block ends the Chinese scope before the English one below is made.
    ScopedLanguage language(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(ruleText("NET-ASN-001").title, "首次连接到新的网络运营商");
    EXPECT_EQ(ruleText("APP-SIGN-001"),
              (RuleText{"应用签名不可信", "没有可信代码签名的应用正在产生网络连接。",
                        "确认应用来源；无法验证时停止应用，并去掉其文件的执行权限（chmod -x）。"}));
  }
  ScopedLanguage language(UILanguage::kEnglish);
  EXPECT_EQ(ruleText("NET-ASN-001").title, "First connection to a new network operator");
  EXPECT_EQ(ruleText("SYS-PROFILE-001"),
            // A check that cannot run on Linux says so.
            (RuleText{"Device management or profile changed",
                      "MDM enrollment changed, or a configuration profile was added. Linux has no "
                      "device management profiles, so this check cannot run on Linux.",
                      "This check cannot run on Linux; there is nothing to do."}));
}

TEST(RuleText, EveryRuleHasItsOwnTranslatedRow) {
  for (UILanguage lang : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage language(lang);
    std::set<std::string> titles;
    for (const char* id : kRuleIds) {
      const RuleText text = ruleText(id);
      // A rule without a row would get the general row, whose texts are not empty either. A single
      // such rule would also pass the count of distinct titles, so only this comparison catches
      // it.
      EXPECT_NE(text.title, ruleText("").title) << id;
      EXPECT_FALSE(text.description.empty()) << id;
      EXPECT_FALSE(text.recommendation.empty()) << id;
      titles.insert(text.title);
      if (lang == UILanguage::kEnglish) {
        // Every English text is a translation, not the Chinese key coming back unchanged.
        for (const std::string& s : {text.title, text.description, text.recommendation}) {
          // The unsigned type matters: where char is signed, the bytes of Chinese UTF-8 text would
          // be negative and pass the test for less than 0x80.
          for (unsigned char ch : s) ASSERT_LT(ch, 0x80) << id << ": " << s;
        }
      }
    }
    EXPECT_EQ(titles.size(), std::size(kRuleIds));
  }
}

TEST(RuleText, OtherIdentifiersGetTheFallbackRow) {
  ScopedLanguage language(UILanguage::kEnglish);
  const RuleText fallback{"Network behavior needs attention",
                          "Velk Core found behavior that needs further checking.",
                          "Review the structured evidence and confirm it is expected."};
  // The near misses differ from a real identifier only in case or in one space, so trimming or
  // case folding in the lookup would fail here.
  for (const char* id : {"", "app-sign-001", "APP-SIGN-001 ", " APP-SIGN-001", "NEW-RULE-999"}) {
    EXPECT_EQ(ruleText(id), fallback) << "'" << id << "'";
  }
}

TEST(RuleText, ValuesKeepTheLanguageTheyWereMadeIn) {
  RuleText chinese;
  {
    ScopedLanguage language(UILanguage::kSimplifiedChinese);
    chinese = ruleText("NET-BEACON-001");
  }
  ScopedLanguage language(UILanguage::kEnglish);
  // The strings were fixed when the value was made, so changing the language afterwards leaves
  // them Chinese.
  EXPECT_EQ(chinese.title, "疑似周期性回连");
  EXPECT_EQ(ruleText("NET-BEACON-001").title, "Possible beaconing");
}

}  // namespace
}  // namespace velk::app
