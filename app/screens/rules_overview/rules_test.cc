// The rules screen's choices: which rules a search lists, each rule's state line, what each
// control sends, and the texts in both languages.

#include "app/screens/rules_overview/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/test_language.h"

namespace velk::app::screens {
namespace {

// Leaves severityOverride and autoBlock at their defaults; tests that need them set them
// afterwards. The default state counts as enabled, which the control tests rely on.
DetectionRule rule(std::string id, std::string title, DetectionRule::State state = {},
                   std::string summary = "") {
  DetectionRule r;
  r.id = std::move(id);
  r.title = std::move(title);
  r.summary = std::move(summary);
  r.state = std::move(state);
  return r;
}

// Reduces rules to their ids, so that one vector comparison checks both which rules were found and
// their order.
std::vector<std::string> ids(const std::vector<DetectionRule>& rules) {
  std::vector<std::string> out;
  for (const DetectionRule& r : rules) out.push_back(r.id);
  return out;
}

// The search cases depend on these exact words: two ids start with "NET-", each title holds single
// blanks but no double one, and "steady interval" occurs only in a summary. The states differ so
// that a search which dropped disabled or skipped rules would fail.
const std::vector<DetectionRule>& sampleRules() {
  static const std::vector<DetectionRule> rules = {
      rule("NET-BEACON-001", "Beacon-like timing", {}, "steady interval to one host"),
      rule("APP-SIGN-001", "Unsigned program", {}),
      rule("NET-RARE-PORT-001", "Rare destination port", DetectionRule::Disabled{}),
      rule("FILE-EXFIL-001", "File then upload", DetectionRule::Skipped{{"file_events"}}),
  };
  return rules;
}

TEST(RulesSearch, ListsTheRulesWhoseTitleOrIdentifierHoldsTheTextInTheirOrder) {
  struct Case {
    const char* search;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Empty: every rule, in the state's order (the screen does not sort).
      {"", {"NET-BEACON-001", "APP-SIGN-001", "NET-RARE-PORT-001", "FILE-EXFIL-001"}},
      // The area part of the identifiers, in either case.
      {"NET-", {"NET-BEACON-001", "NET-RARE-PORT-001"}},
      {"net-", {"NET-BEACON-001", "NET-RARE-PORT-001"}},
      // Titles, ignoring case.
      {"UNSIGNED", {"APP-SIGN-001"}},
      // Words only of a summary find nothing.
      {"steady interval", {}},
      // A blank is searched for: titles holding one.
      {" ", {"NET-BEACON-001", "APP-SIGN-001", "NET-RARE-PORT-001", "FILE-EXFIL-001"}},
      {"  ", {}},
  };
  for (const Case& c : cases) {
    // The cases share one EXPECT line, so the trace tells which search failed; the quotes make a
    // search of blanks visible.
    SCOPED_TRACE(std::string("search \"") + c.search + "\"");
    EXPECT_EQ(ids(matchingRules(sampleRules(), c.search)), c.expected);
  }
  // A blank matches only titles that hold one; a rule without one is left out.
  const std::vector<DetectionRule> noBlank = {rule("A-B-001", "Single"),
                                              rule("A-B-002", "Two words")};
  // In the sample list " " finds the same four rules as "", so that case alone could not tell a
  // blank from an empty search. Here "Single" must drop out.
  EXPECT_EQ(ids(matchingRules(noBlank, " ")), std::vector<std::string>{"A-B-002"});
}

TEST(RulesContentChoice, AnEmptyRuleListIsUnavailableWhateverTheSearch) {
  // The arguments are the number of rules, then the number of matches. Matches are 0 in the first
  // two lines, so the total alone separates "unavailable" from "no match".
  EXPECT_EQ(rulesContent(0, 0), RulesContent::kUnavailable);
  EXPECT_EQ(rulesContent(4, 0), RulesContent::kNoMatch);
  EXPECT_EQ(rulesContent(4, 2), RulesContent::kList);
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(rulesEmptyState(RulesContent::kUnavailable),
            (RulesEmptyState{ui::VelkIcon::kSliders, "Rules unavailable",
                             "The local Velk Core hasn't returned the rule list yet."}));
  EXPECT_EQ(rulesEmptyState(RulesContent::kNoMatch),
            (RulesEmptyState{ui::VelkIcon::kSearch, "No matching rules",
                             "Try searching by rule name or ID."}));
  // Created while the English guard is still alive; the later guard decides the language, and the
  // two are destroyed in reverse order.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(rulesEmptyState(RulesContent::kNoMatch).title, "没有匹配的规则");
}

TEST(RuleStatus, EachStateHasItsLineIconAndColourInBothLanguages) {
  struct Case {
    DetectionRule::State state;
    RuleStatusPresentation chinese;
    RuleStatusPresentation english;
  };
  // The icon and colour are written out for both languages, so a translation that changed either
  // would fail.
  const Case cases[] = {
      {DetectionRule::Active{},
       {"运行中", ui::VelkIcon::kCheckCircle, ui::PaletteRole::kGreen},
       {"Running", ui::VelkIcon::kCheckCircle, ui::PaletteRole::kGreen}},
      {DetectionRule::Disabled{},
       {"已停用", ui::VelkIcon::kPause, ui::PaletteRole::kSecondaryText},
       {"Turned off", ui::VelkIcon::kPause, ui::PaletteRole::kSecondaryText}},
      // An empty missing list says data is missing without naming it.
      {DetectionRule::Skipped{},
       {"已跳过：缺少所需数据", ui::VelkIcon::kMinusCircle, ui::PaletteRole::kOrange},
       {"Skipped: required data missing", ui::VelkIcon::kMinusCircle, ui::PaletteRole::kOrange}},
      // Names in list order; a key the map lacks stays as the key.
      {DetectionRule::Skipped{{"inbound_flows", "made_up_key", "system_extension_inventory"}},
       {"已跳过：缺少入站连接、made_up_key、系统扩展", ui::VelkIcon::kMinusCircle,
        ui::PaletteRole::kOrange},
       {"Skipped: missing Inbound connections, made_up_key, System extension",
        ui::VelkIcon::kMinusCircle, ui::PaletteRole::kOrange}},
  };
  for (const Case& c : cases) {
    const DetectionRule r = rule("X-Y-001", "X", c.state);
    {
      // The inner block ends this guard before the English one begins, so the two never overlap
      // within a case.
      ScopedLanguage language(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(ruleStatus(r), c.chinese);
    }
    ScopedLanguage language(UILanguage::kEnglish);
    EXPECT_EQ(ruleStatus(r), c.english);
  }
}

TEST(RuleCapabilityNames, EveryKeyOfTheTableHasItsEnglishName) {
  ScopedLanguage english(UILanguage::kEnglish);
  // Only the twenty keys listed here are checked. A key added to the names elsewhere needs its own
  // line, since nothing in this test would notice that it is absent.
  const std::pair<const char*, const char*> table[] = {
      {"network_metadata", "Network connections"},
      {"application_attribution", "App attribution"},
      {"exact_byte_counters", "Exact byte counts"},
      {"domain_attribution", "Domain attribution"},
      {"application_signature", "App signature"},
      {"executable_path", "Executable path"},
      {"process_events", "Process events"},
      {"file_events", "File activity"},
      {"inbound_flows", "Inbound connections"},
      {"enforcement", "Blocking"},
      {"destination_enrichment", "IP location database"},
      {"launch_item_inventory", "Launch items"},
      {"application_inventory", "Installed apps"},
      {"process_inventory", "Processes"},
      {"listening_socket_inventory", "Listening ports"},
      {"process_traffic_counters", "Process traffic"},
      {"network_configuration", "Network configuration"},
      {"security_posture", "System security settings"},
      {"system_extension_inventory", "System extension"},
      {"device_management", "Device management"},
  };
  for (const auto& [key, name] : table) EXPECT_EQ(capabilityName(key), name) << key;
  // The lookup is case-sensitive, and a key it doesn't know comes back unchanged, which is how
  // made_up_key reaches the status line above.
  EXPECT_EQ(capabilityName("Network_Metadata"), "Network_Metadata");
}

TEST(RuleControls, EachControlSendsTheWholeSettingWithTheOtherValuesAsTheRuleHasThem) {
  // Each rule carries something different to lose: this one an override, the next a disabled state
  // with automatic blocking on, the last only defaults. A control that rebuilt the setting from
  // defaults would fail on one of them.
  DetectionRule skipped = rule("A-B-001", "A", DetectionRule::Skipped{{"file_events"}});
  skipped.severityOverride = RiskLevel::kHigh;
  DetectionRule disabled = rule("A-B-002", "B", DetectionRule::Disabled{});
  disabled.autoBlock = true;
  DetectionRule active = rule("A-B-003", "C");

  // A skipped rule counts as enabled.
  EXPECT_EQ(currentSetting(skipped), (RuleSetting{true, RiskLevel::kHigh, false}));
  // RuleSetting reads as enabled, severity override, automatic blocking; nullopt in the middle
  // means no override.
  EXPECT_EQ(currentSetting(disabled), (RuleSetting{false, std::nullopt, true}));

  // Only the first value flips: the kHigh override survives turning the rule off, and on the next
  // line automatic blocking survives turning one on.
  EXPECT_EQ(settingWithEnabled(skipped, false), (RuleSetting{false, RiskLevel::kHigh, false}));
  EXPECT_EQ(settingWithEnabled(disabled, true), (RuleSetting{true, std::nullopt, true}));
  // nullopt is a real choice here: it removes the kHigh override and leaves the rule enabled.
  EXPECT_EQ(settingWithSeverity(skipped, std::nullopt), (RuleSetting{true, std::nullopt, false}));
  EXPECT_EQ(settingWithSeverity(active, RiskLevel::kCritical),
            (RuleSetting{true, RiskLevel::kCritical, false}));

  // Off sends at once; on asks first and sends only when confirmed.
  EXPECT_EQ(settingWithAutoBlock(disabled, false), (RuleSetting{false, std::nullopt, false}));
  // This nullopt stands for the whole setting, not for its severity: there is nothing to send yet.
  EXPECT_EQ(settingWithAutoBlock(skipped, true), std::nullopt);
  // Confirming changes the last value alone; the kHigh override goes along unchanged.
  EXPECT_EQ(settingAfterConfirmingAutoBlock(skipped), (RuleSetting{true, RiskLevel::kHigh, true}));
}

TEST(RuleSeverityMenu, OffersTheEvidenceChoiceThenTheFourLevels) {
  {
    ScopedLanguage english(UILanguage::kEnglish);
    // The vector comparison fixes the menu's order as well as its words. The keys stay the same in
    // every language, and only the texts are translated.
    EXPECT_EQ(severityChoices(), (std::vector<SeverityChoice>{{"", "From evidence"},
                                                              {"low", "Low"},
                                                              {"medium", "Medium"},
                                                              {"high", "High"},
                                                              {"critical", "Critical"}}));
  }
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(severityChoices()[0].text, "按证据");
  // Index 4 is the last of the five entries checked above; operator[] does no bounds check, so a
  // shorter menu must change this line too.
  EXPECT_EQ(severityChoices()[4].text, "严重");
  // A key written into a row has to come back as the same level when the menu sends it. The round
  // trip covers no override and both ends of the scale.
  for (const std::optional<RiskLevel> level :
       {std::optional<RiskLevel>(), std::optional(RiskLevel::kLow),
        std::optional(RiskLevel::kCritical)}) {
    EXPECT_EQ(severityFromKey(severityKey(level)), level);
  }
  // An unknown key gives the same result as "", so it means "from evidence" and not an error.
  EXPECT_EQ(severityFromKey("severe"), std::nullopt);
}

TEST(RuleTexts, TheAutoBlockConfirmationNamesTheRuleInBothLanguages) {
  // The title goes between the quotation marks as it stands, so the Chinese sentence also holds
  // the English words given here.
  const DetectionRule r = rule("NET-BEACON-001", "Beacon-like timing");
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(autoBlockConfirmationTitle(r), "开启“Beacon-like timing”的自动阻断？");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(autoBlockConfirmationTitle(r), "Turn on automatic blocking for “Beacon-like timing”?");
}

}  // namespace
}  // namespace velk::app::screens
