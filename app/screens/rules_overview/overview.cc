/*
 * Computes the figures, notes and short lists of the overview from data passed in, without keeping
 * state or asking for anything itself. The stat cards combine flow and finding counts with a
 * summary of the rule states; the warnings and notes gather whichever conditions hold into one
 * sentence, and an empty string means there is nothing to show. The risk and flow lists are cut
 * from the front of what the caller supplies, so its order decides which entries appear.
 */
#include "app/screens/rules_overview/overview.h"

#include <algorithm>
#include <variant>

#include "app/model/localization.h"
#include "app/screens/text_search.h"
#include "app/ui/badges.h"

namespace velk::app::screens {
namespace {

constexpr uint64_t kBytesPerMegabyte = 1'048'576;

// DetectionRule::state is a variant, and the state to count is chosen by its type at compile time.
template <class State>
size_t rulesIn(std::span<const DetectionRule> rules) {
  return static_cast<size_t>(std::count_if(rules.begin(), rules.end(), [](const DetectionRule& r) {
    return std::holds_alternative<State>(r.state);
  }));
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const std::string& part : parts) {
    // The separator goes in once there is text before it, so the result never starts with one,
    // even if the first part is empty.
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

bool showsSetupChecklist(const MonitoringStatus& status) {
  return status.kind != MonitoringStatus::Kind::kRunning;
}

std::string collectionStoppedNotice(const std::optional<std::string>& core_failure) {
  // No failure gives an empty string, so the caller needs no second test before showing the
  // notice.
  if (!core_failure) return {};
  return localizedFormat("采集已停止：%@", {*core_failure});
}

std::vector<StatCardPresentation> overviewStatCards(const OverviewFigures& figures,
                                                    std::span<const DetectionRule> rules) {
  // Shows the larger of the two counts: 1,200 flows with 5,000 stored gives 5,000. Without storage
  // figures the stored count is 0 and the flows decide. Both are compared as uint64_t because
  // std::max needs one type.
  const uint64_t stored = figures.storage ? figures.storage->flowCount : 0;
  const auto connections =
      static_cast<int64_t>(std::max<uint64_t>(static_cast<uint64_t>(figures.flows), stored));
  return {
      {localize("网络连接"), groupedInteger(connections), localize("最近 24 小时的连接记录"),
       ui::VelkIcon::kGlobe, ui::VelkSwatch::blue},
      {localize("活跃应用"), groupedInteger(figures.activeApplications), localize("已识别来源应用"),
       ui::VelkIcon::kApp, ui::VelkSwatch::indigo},
      {localize("风险发现"), groupedInteger(static_cast<int64_t>(figures.findings)),
       localize("规则引擎实时分析"), ui::VelkIcon::kShieldAlert, ui::VelkSwatch::orange},
      {localize("高风险"), groupedInteger(figures.highRiskFindings), localize("需要优先调查"),
       ui::VelkIcon::kShieldBolt, ui::VelkSwatch::red},
      {localize("检测规则"), rulesCardValue(rules), rulesCardDetail(rules),
       ui::VelkIcon::kChecklist, ui::VelkSwatch::purple},
  };
}

int64_t activeApplications(std::span<const services::ApplicationSummary> summaries) {
  return std::count_if(
      summaries.begin(), summaries.end(),
      [](const services::ApplicationSummary& s) { return s.activeConnectionCount > 0; });
}

// Active rules over all rules: 9 active of 12 gives "9/12". An empty list gets a dash, as "0/0"
// would read like a result.
std::string rulesCardValue(std::span<const DetectionRule> rules) {
  if (rules.empty()) return "—";
  return std::to_string(rulesIn<DetectionRule::Active>(rules)) + "/" + std::to_string(rules.size());
}

std::string rulesCardDetail(std::span<const DetectionRule> rules) {
  if (rules.empty()) return localize("规则不可用");
  std::vector<std::string> parts;
  // A zero count adds no part. With two skipped and one disabled both parts appear, skipped first;
  // with neither, the card says that all are running, so a further rule state would need its own
  // part here.
  if (const size_t skipped = rulesIn<DetectionRule::Skipped>(rules); skipped > 0) {
    parts.push_back(localizedFormat("%@ 条缺数据跳过", {skipped}));
  }
  if (const size_t disabled = rulesIn<DetectionRule::Disabled>(rules); disabled > 0) {
    parts.push_back(localizedFormat("%@ 条已停用", {disabled}));
  }
  if (parts.empty()) return localize("全部运行中");
  return joined(parts, localize("，"));
}

std::string missingDataNote(const CoreCapabilitySummary& capabilities) {
  const std::vector<std::string> missing = capabilities.missingItems();
  if (missing.empty()) return {};
  return localizedFormat("暂缺的数据：%@。依赖这些数据的规则被跳过，不能视为没有风险。",
                         {joined(missing, localize("、"))});
}

std::string deviceDetail(const Device& device) {
  return device.platform + " · " + device.operatingSystemVersion;
}

std::string overviewWarnings(const OverviewWarningInputs& inputs) {
  std::vector<std::string> warnings;
  if (inputs.storageLimitError) warnings.push_back(localize("数据库上限设置失败"));
  // A negative limit never comes from the settings; it counts as none rather than wrapping.
  const uint64_t limit_bytes =
      static_cast<uint64_t>(std::max<int64_t>(inputs.storageLimitMB, 0)) * kBytesPerMegabyte;
  // A limit of 500 MB is 524,288,000 bytes, and a database of exactly that size does not warn.
  // Without storage figures the size is not judged.
  if (inputs.storage && inputs.storage->databaseBytes > limit_bytes) {
    warnings.push_back(localize("数据库超过上限"));
  }
  const IngestDiagnostics& d = inputs.diagnostics;
  // Three separate counters lead to the same single warning, so several kinds of dropped data do
  // not repeat it.
  if (d.rejectedObservations != 0 || d.rejectedInventoryItems != 0 ||
      d.unreadableStoredRecords != 0) {
    warnings.push_back(localize("本次运行丢弃了格式异常的数据"));
  }
  if (inputs.droppedFlowEvents >= 1) {
    // Counts that run into the millions are grouped, as every other count the window shows.
    warnings.push_back(localizedFormat("App 繁忙时丢弃了 %@ 条连接事件，连接列表可能不完整",
                                       {groupedInteger(inputs.droppedFlowEvents)}));
  }
  // Behind the machine by seconds: say by how much, so that the lists are not taken as current.
  if (inputs.intakeLagMs >= 1'000) {
    warnings.push_back(localizedFormat(
        "采集落后 %@ 秒，%@ 条连接事件待处理",
        {groupedInteger(inputs.intakeLagMs / 1'000), groupedInteger(inputs.intakeWaitingEvents)}));
  }
  // Returned before the full stop is added, which would otherwise stand alone as a warning.
  if (warnings.empty()) return {};
  return joined(warnings, localize("；")) + localize("。");
}

RiskEmptyState recentRisksEmptyState(const std::optional<std::string>& core_failure,
                                     const MonitoringStatus& status) {
  // A core failure wins even while the status says running, because "no risks" may be claimed only
  // when connections are really being analysed. The failure text also takes the place of the
  // status title below.
  if (!core_failure && status.kind == MonitoringStatus::Kind::kRunning) {
    return {ui::VelkIcon::kShieldCheck, localize("暂无风险"),
            localize("真实连接进入后会自动分析。")};
  }
  return {ui::VelkIcon::kMinusCircle, localize("未在检测"),
          core_failure ? *core_failure
                       : localizedFormat("%@，开始采集后才会分析连接。", {status.title()})};
}

// Lists the row counts to try, largest first, so a caller can take the first that fits. With a
// limit of 5 and a minimum of 3, nine findings would give 5, 4, 3.
std::vector<size_t> recentRiskChoices(size_t findings) {
  const size_t candidates = std::min(findings, kRecentRiskLimit);
  std::vector<size_t> choices;
  // Needed for the loop as well: with smallest at 0 the test rows >= smallest would hold for every
  // unsigned value and the count would wrap below zero. For the same reason kRecentRiskMinimum
  // must be at least 1.
  if (candidates == 0) return choices;
  // With fewer findings than the minimum, the one choice is to show them all.
  const size_t smallest = std::min(candidates, kRecentRiskMinimum);
  for (size_t rows = candidates; rows >= smallest; --rows) choices.push_back(rows);
  return choices;
}

std::string allFindingsLink(size_t rows, size_t findings) {
  // No link when the rows already show every finding.
  if (rows >= findings) return {};
  return localizedFormat("查看全部 %@ 条风险", {findings});
}

RiskRowPresentation riskRow(const SecurityFinding& finding) {
  const ui::BadgePresentation badge = ui::riskBadge(finding.severity);
  return {finding.id,
          findingTitle(finding),
          findingSubject(finding).value_or(findingApplicationName(finding)),
          badge.icon,
          badge.swatch,
          finding.severity};
}

// Uses the same ceiling as recentRiskChoices, so for the same findings there are enough rows for
// the largest choice.
std::vector<RiskRowPresentation> recentRiskRows(std::span<const SecurityFinding> findings) {
  std::vector<RiskRowPresentation> rows;
  for (size_t i = 0; i < findings.size() && i < kRecentRiskLimit; ++i) {
    rows.push_back(riskRow(findings[i]));
  }
  return rows;
}

std::span<const NetworkFlow> latestFlows(std::span<const NetworkFlow> flows) {
  // Returns a view into the caller's flows, not a copy, so they must outlive it. The min is
  // required: first() with a count beyond the span's size is undefined behaviour.
  return flows.first(std::min(flows.size(), kLatestFlowLimit));
}

}  // namespace velk::app::screens
