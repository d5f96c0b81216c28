#pragma once

// The overview: whether the set-up checklist and the collection-stopped notice show, the five
// stat cards, the missing-data note, this device, the warnings row, the recent risks with the
// row counts offered to the height that fits, and the latest connections. Pure functions of
// plain values, in the interface language in force.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model/core_status.h"
#include "app/model/findings.h"
#include "app/model/monitoring_status.h"
#include "app/model/network_flow.h"
#include "app/services/application_summary.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::screens {

// How many findings the risk column may show, and how many it always offers at the least.
inline constexpr size_t kRecentRiskLimit = 15;
inline constexpr size_t kRecentRiskMinimum = 4;
inline constexpr size_t kLatestFlowLimit = 5;

// The checklist shows while collection is anything but running.
bool showsSetupChecklist(const MonitoringStatus& status);
// "采集已停止：<failure>", or "" without a failure.
std::string collectionStoppedNotice(const std::optional<std::string>& core_failure);

struct StatCardPresentation {
  std::string title;
  std::string value;
  std::string detail;
  ui::VelkIcon icon = ui::VelkIcon::kInfo;
  ui::VelkSwatch swatch;
  friend bool operator==(const StatCardPresentation&, const StatCardPresentation&) = default;
};

// The figures behind the cards.
struct OverviewFigures {
  size_t flows = 0;
  std::optional<StorageStatus> storage;
  int64_t activeApplications = 0;
  size_t findings = 0;
  int64_t highRiskFindings = 0;
};
// The five cards in their order; the last one is the detection rules' and opens the rules.
std::vector<StatCardPresentation> overviewStatCards(const OverviewFigures& figures,
                                                    std::span<const DetectionRule> rules);
// The programs with a connection that is connecting or established, counted from the state's
// per-program summaries (made off the GUI thread) instead of a walk over every flow.
int64_t activeApplications(std::span<const services::ApplicationSummary> summaries);
// "—" without rules, else "<active>/<all>".
std::string rulesCardValue(std::span<const DetectionRule> rules);
// "规则不可用", the skipped and turned-off parts joined by "，", or "全部运行中".
std::string rulesCardDetail(std::span<const DetectionRule> rules);

// "暂缺的数据：…" over the unavailable kinds in their order, or "" when nothing is missing.
std::string missingDataNote(const CoreCapabilitySummary& capabilities);

// Platform and version joined by " · ".
std::string deviceDetail(const Device& device);

// What the warnings row is built from.
struct OverviewWarningInputs {
  std::optional<std::string> storageLimitError;
  int64_t storageLimitMB = 50;
  std::optional<StorageStatus> storage;
  IngestDiagnostics diagnostics;
  int64_t droppedFlowEvents = 0;
  // How far the flow intake is behind the filter, while it is (0 otherwise).
  int64_t intakeLagMs = 0;
  int64_t intakeWaitingEvents = 0;
};
// The warnings joined by "；" and closed by "。", or "" when none applies.
std::string overviewWarnings(const OverviewWarningInputs& inputs);

// The risk column without findings: healthy and running, or not detecting and why.
struct RiskEmptyState {
  ui::VelkIcon icon = ui::VelkIcon::kShieldCheck;
  std::string title;
  std::string detail;
  friend bool operator==(const RiskEmptyState&, const RiskEmptyState&) = default;
};
RiskEmptyState recentRisksEmptyState(const std::optional<std::string>& core_failure,
                                     const MonitoringStatus& status);

// The row counts offered for `findings` entries, largest first: from the first 15 down to 4
// (one choice of all of them at 4 or fewer); empty without findings.
std::vector<size_t> recentRiskChoices(size_t findings);
// "查看全部 <n> 条风险" under a choice of `rows` rows when the findings hold more, else "".
std::string allFindingsLink(size_t rows, size_t findings);

// One recent-risk row.
struct RiskRowPresentation {
  std::string id;
  std::string title;
  // The subject, or the program's name when the finding has none.
  std::string subtitle;
  ui::VelkIcon icon = ui::VelkIcon::kInfo;
  ui::VelkSwatch swatch;
  RiskLevel severity = RiskLevel::kLow;
  friend bool operator==(const RiskRowPresentation&, const RiskRowPresentation&) = default;
};
RiskRowPresentation riskRow(const SecurityFinding& finding);
// The first 15 findings' rows, in the state's order.
std::vector<RiskRowPresentation> recentRiskRows(std::span<const SecurityFinding> findings);

// The first five flows, in the state's order.
std::span<const NetworkFlow> latestFlows(std::span<const NetworkFlow> flows);

}  // namespace velk::app::screens
