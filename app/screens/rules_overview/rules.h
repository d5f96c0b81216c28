#pragma once

// The rules screen: which rules a search lists, each rule's state line, the names of the data
// a skipped rule misses, the setting each control of a row sends, and the screen's texts.
// Pure functions of plain values, in the interface language in force.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/findings.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::screens {

// The rules whose title or identifier contains the search, ignoring letter case, in their
// order; all of them for an empty search (a blank is a character and is searched for).
std::vector<DetectionRule> matchingRules(std::span<const DetectionRule> rules,
                                         std::string_view search);

// The display name of a collector capability key; a key without a name stays as it is.
std::string capabilityName(std::string_view key);

// "已跳过：缺少所需数据" for an empty list, else "已跳过：缺少<names joined by 、>".
std::string skippedText(std::span<const std::string> missing);

struct RuleStatusPresentation {
  std::string text;
  ui::VelkIcon icon = ui::VelkIcon::kCheckCircle;
  ui::PaletteRole color = ui::PaletteRole::kGreen;
  friend bool operator==(const RuleStatusPresentation&, const RuleStatusPresentation&) = default;
};
RuleStatusPresentation ruleStatus(const DetectionRule& rule);

// A rule's whole setting as one update sends it. A skipped rule counts as enabled.
struct RuleSetting {
  bool enabled = true;
  std::optional<RiskLevel> severityOverride;
  bool autoBlock = false;
  friend bool operator==(const RuleSetting&, const RuleSetting&) = default;
};
RuleSetting currentSetting(const DetectionRule& rule);
bool isDisabled(const DetectionRule& rule);

// What each control sends: the changed value with the rule's other two as it has them.
RuleSetting settingWithEnabled(const DetectionRule& rule, bool enabled);
RuleSetting settingWithSeverity(const DetectionRule& rule, std::optional<RiskLevel> level);
// Turning automatic blocking off sends at once; turning it on sends nothing and asks first.
std::optional<RuleSetting> settingWithAutoBlock(const DetectionRule& rule, bool on);
// The confirmation's button: automatic blocking on.
RuleSetting settingAfterConfirmingAutoBlock(const DetectionRule& rule);

// The severity menu: "" (from evidence) then the four levels by raw text, with their words.
struct SeverityChoice {
  std::string key;
  std::string text;
  friend bool operator==(const SeverityChoice&, const SeverityChoice&) = default;
};
std::vector<SeverityChoice> severityChoices();
// The menu key of an override ("" for none), and back (nothing for "" or an unknown key).
std::string severityKey(const std::optional<RiskLevel>& level);
std::optional<RiskLevel> severityFromKey(std::string_view key);

// What the list card holds.
enum class RulesContent { kUnavailable, kNoMatch, kList };
RulesContent rulesContent(size_t all_rules, size_t matching_rules);

struct RulesEmptyState {
  ui::VelkIcon icon = ui::VelkIcon::kSliders;
  std::string title;
  std::string detail;
  friend bool operator==(const RulesEmptyState&, const RulesEmptyState&) = default;
};
// The empty state of kUnavailable or kNoMatch.
RulesEmptyState rulesEmptyState(RulesContent content);

// "开启“<title>”的自动阻断？".
std::string autoBlockConfirmationTitle(const DetectionRule& rule);

}  // namespace velk::app::screens
