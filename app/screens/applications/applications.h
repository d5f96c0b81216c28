#pragma once

// The applications screen and an application's detail pane without their drawing: which
// summaries are rows, how the selection is kept, the texts of a row, the header, the
// counters, the identity grid and the findings block.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/application_identity.h"
#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/model/risk_standing.h"
#include "app/screens/connections/connections.h"
#include "app/services/application_summary.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::screens {

// Whether a program passes the search: name, bundle identifier, executable path.
bool applicationMatchesSearch(const ApplicationIdentity& application, std::string_view search);

// The indexes of the summaries that are rows, in the view model's order.
std::vector<size_t> filteredSummaryIndexes(std::span<const services::ApplicationSummary> summaries,
                                           std::string_view search);

// The selection after `ensureSelection()`: kept while a row has that id, or while no row is
// left and a summary has it; else the first row's id, else none.
std::optional<std::string> ensuredSelection(std::span<const services::ApplicationSummary> summaries,
                                            std::span<const size_t> rows,
                                            const std::optional<std::string>& selected);

// Runs `ensureSelection()` when the screen appears and whenever the row ids change.
class ApplicationSelectionKeeper {
 public:
  // Returns the new selection when it must change, nothing when it stays.
  std::optional<std::optional<std::string>> redraw(
      std::span<const services::ApplicationSummary> summaries, std::span<const size_t> rows,
      const std::optional<std::string>& selected);

 private:
  bool shown_ = false;
  std::vector<std::string> previous_ids_;
};

// The first summary of the whole list with this id.
const services::ApplicationSummary* selectedSummary(
    std::span<const services::ApplicationSummary> summaries,
    const std::optional<std::string>& selected);

std::optional<RiskStanding> summaryStanding(const services::ApplicationSummary& summary);
// The program icon's colour from its standing.
ui::VelkSwatch riskTint(const std::optional<RiskStanding>& standing);
// Icon and colour of a finding's severity.
ui::VelkIcon severityIcon(RiskLevel level);
ui::VelkSwatch severitySwatch(RiskLevel level);

// The rows' names, told apart: a name that two programs of `summaries` with different
// executable paths share (two interpreters of one version in two places) is followed by the
// folder of its executable, or its whole path where the folders are the same.
std::vector<std::string> distinctRowNames(std::span<const services::ApplicationSummary> summaries,
                                          std::span<const size_t> rows);

// The bundle identifier or "未识别 Bundle ID".
std::string bundleIdentifierText(const ApplicationIdentity& application);
// "%@ 活动 · %@ 已观察 · %@ 目标", ungrouped.
std::string applicationStatisticsLine(const services::ApplicationSummary& summary);
// The grouped number of rows shown beside the search field.
std::string applicationCountText(size_t rows);
// "暂无应用" for an empty list, else "没有匹配的应用".
EmptyStateTexts applicationsEmptyState(bool view_model_has_summaries);
EmptyStateTexts applicationDetailPlaceholder();

// The signing status is shown by its model label, title(SigningStatus).
// The team identifier, else the text for the signing status.
std::string teamIDText(const ApplicationIdentity& application);

struct ApplicationStatCard {
  std::string title;
  std::string value;
  std::string detail;
  ui::VelkIcon icon = ui::VelkIcon::kLink;
  ui::VelkSwatch color;
};
std::vector<ApplicationStatCard> applicationStatCards(const services::ApplicationSummary& summary);

// Process ID, version, Team ID, executable paths, last activity.
std::vector<KeyValueRow> applicationIdentityRows(const services::ApplicationSummary& summary,
                                                 std::span<const NetworkFlow> flows);

// The text of an empty findings block: the approval note or "未发现明显异常行为".
std::string emptyFindingsText(const services::ApplicationSummary& summary);

}  // namespace velk::app::screens
