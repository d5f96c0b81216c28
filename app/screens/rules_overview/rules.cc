/*
 * Filters the detection rules, puts their state into words and works out the setting to request
 * when a rule is changed, as functions that keep no state. Each new setting starts from
 * currentSetting() and replaces one field, so the other two survive the change. Turning automatic
 * blocking on takes two steps: settingWithAutoBlock() answers with nothing, and
 * settingAfterConfirmingAutoBlock() gives the setting once the user has agreed. Texts are
 * localized at each call, so results should not be kept across a language change.
 */
#include "app/screens/rules_overview/rules.h"

#include <array>
#include <utility>
#include <variant>

#include "app/model/localization.h"
#include "app/screens/text_search.h"

namespace velk::app::screens {
namespace {

// The collector capabilities a rule can depend on, with the Chinese names the texts table
// translates.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kCapabilityNames = {{
    {"network_metadata", "网络连接"},
    {"application_attribution", "应用归属"},
    {"exact_byte_counters", "精确字节计数"},
    {"domain_attribution", "域名归属"},
    {"application_signature", "应用签名"},
    {"executable_path", "可执行文件路径"},
    {"process_events", "进程事件"},
    {"file_events", "文件活动"},
    {"inbound_flows", "入站连接"},
    {"enforcement", "阻断能力"},
    {"destination_enrichment", "IP 位置数据库"},
    {"launch_item_inventory", "启动项"},
    {"application_inventory", "已安装应用"},
    {"process_inventory", "进程"},
    {"listening_socket_inventory", "监听端口"},
    {"process_traffic_counters", "进程流量"},
    {"network_configuration", "网络配置"},
    {"security_posture", "系统安全设置"},
    {"system_extension_inventory", "系统扩展"},
    {"device_management", "设备管理"},
}};

// severityChoices() lists the levels in this order, from low to critical.
constexpr std::array<std::pair<RiskLevel, std::string_view>, 4> kLevelWords = {{
    {RiskLevel::kLow, "低"},
    {RiskLevel::kMedium, "中"},
    {RiskLevel::kHigh, "高"},
    {RiskLevel::kCritical, "严重"},
}};

}  // namespace

// Keeps the order of the input and returns copies. The title is searched as displayed, so its
// matches depend on the language in force, while the id matches in any language.
std::vector<DetectionRule> matchingRules(std::span<const DetectionRule> rules,
                                         std::string_view search) {
  const SearchText needle(search);
  std::vector<DetectionRule> out;
  for (const DetectionRule& rule : rules) {
    if (needle.foundIn(localize(rule.title)) || needle.foundIn(rule.id)) out.push_back(rule);
  }
  return out;
}

std::string capabilityName(std::string_view key) {
  for (const auto& [name_key, name] : kCapabilityNames) {
    if (name_key == key) return localize(name);
  }
  // A key without an entry is shown as it is, so a rule that needs an unlisted capability still
  // names what it lacks.
  return std::string(key);
}

std::string skippedText(std::span<const std::string> missing) {
  if (missing.empty()) return localize("已跳过：缺少所需数据");
  const std::string separator = localize("、");
  std::string names;
  for (const std::string& key : missing) {
    // The separator goes in only once a name is there: file_events and process_events give
    // "文件活动、进程事件", and a single key gets none.
    if (!names.empty()) names += separator;
    names += capabilityName(key);
  }
  return localizedFormat("已跳过：缺少%@", {names});
}

// The state is a variant and holds one alternative at a time. Whatever is neither skipped nor
// disabled reads as running.
RuleStatusPresentation ruleStatus(const DetectionRule& rule) {
  if (const auto* skipped = std::get_if<DetectionRule::Skipped>(&rule.state)) {
    return {skippedText(skipped->missingCapabilities), ui::VelkIcon::kMinusCircle,
            ui::PaletteRole::kOrange};
  }
  if (isDisabled(rule)) {
    return {localize("已停用"), ui::VelkIcon::kPause, ui::PaletteRole::kSecondaryText};
  }
  return {localize("运行中"), ui::VelkIcon::kCheckCircle, ui::PaletteRole::kGreen};
}

bool isDisabled(const DetectionRule& rule) {
  return std::holds_alternative<DetectionRule::Disabled>(rule.state);
}

// A skipped rule counts as enabled, since only Disabled turns a rule off. Changing its severity
// therefore does not disable it.
RuleSetting currentSetting(const DetectionRule& rule) {
  return {!isDisabled(rule), rule.severityOverride, rule.autoBlock};
}

RuleSetting settingWithEnabled(const DetectionRule& rule, bool enabled) {
  RuleSetting setting = currentSetting(rule);
  setting.enabled = enabled;
  return setting;
}

// An empty level removes the override.
RuleSetting settingWithSeverity(const DetectionRule& rule, std::optional<RiskLevel> level) {
  RuleSetting setting = currentSetting(rule);
  setting.severityOverride = level;
  return setting;
}

std::optional<RuleSetting> settingWithAutoBlock(const DetectionRule& rule, bool on) {
  // No setting means that nothing may be sent yet, because switching on has to be confirmed first.
  // Switching off takes effect without a question.
  if (on) return std::nullopt;
  RuleSetting setting = currentSetting(rule);
  setting.autoBlock = false;
  return setting;
}

RuleSetting settingAfterConfirmingAutoBlock(const DetectionRule& rule) {
  RuleSetting setting = currentSetting(rule);
  setting.autoBlock = true;
  return setting;
}

std::vector<SeverityChoice> severityChoices() {
  // The empty key stands for no override; severityKey() and severityFromKey() use the same
  // convention.
  std::vector<SeverityChoice> choices{{"", localize("按证据")}};
  for (const auto& [level, word] : kLevelWords) {
    choices.push_back({std::string(rawValue(level)), localize(word)});
  }
  return choices;
}

std::string severityKey(const std::optional<RiskLevel>& level) {
  return level ? std::string(rawValue(*level)) : std::string();
}

std::optional<RiskLevel> severityFromKey(std::string_view key) {
  // Handled before the lookup because an empty key is a valid choice and not a level's raw value.
  if (key.empty()) return std::nullopt;
  return riskLevelFromRawValue(key);
}

RulesContent rulesContent(size_t all_rules, size_t matching_rules) {
  // Checked first, because without rules there are no matches either: 0 and 0 is unavailable, 23
  // and 0 is no match, 23 and 4 is the list.
  if (all_rules == 0) return RulesContent::kUnavailable;
  return matching_rules == 0 ? RulesContent::kNoMatch : RulesContent::kList;
}

RulesEmptyState rulesEmptyState(RulesContent content) {
  if (content == RulesContent::kNoMatch) {
    return {ui::VelkIcon::kSearch, localize("没有匹配的规则"),
            localize("尝试搜索规则名称或编号。")};
  }
  // Reached for every content but kNoMatch, kList included, so the function is of use only while
  // no list is shown.
  return {ui::VelkIcon::kSliders, localize("规则不可用"),
          localize("本地 Velk Core 尚未返回规则列表。")};
}

std::string autoBlockConfirmationTitle(const DetectionRule& rule) {
  return localizedFormat("开启“%@”的自动阻断？", {localize(rule.title)});
}

}  // namespace velk::app::screens
