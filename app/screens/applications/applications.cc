/*
 * Turns application summaries into what the applications list and the detail pane show. A search
 * first yields indexes into the summaries, and the selection rule and the row names then work on
 * those indexes, so they must be used with the same summaries they were computed from. The other
 * functions map one summary or identity to localized texts, icons and colours. Only the selection
 * keeper holds state between calls; everything else is computed from its arguments.
 */
#include "app/screens/applications/applications.h"

#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "app/model/localization.h"
#include "app/model/localized_date.h"
#include "app/screens/applications/activity.h"
#include "app/screens/text_search.h"
#include "app/ui/flow_row.h"

namespace velk::app::screens {

namespace {
// The ids stay in row order, so comparing two results detects a reordering as well as added or
// removed rows.
std::vector<std::string> rowIDs(std::span<const services::ApplicationSummary> summaries,
                                std::span<const size_t> rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (size_t row : rows) ids.push_back(summaries[row].application.id());
  return ids;
}
}  // namespace

bool applicationMatchesSearch(const ApplicationIdentity& application, std::string_view search) {
  const SearchText text(search);
  return text.empty() || text.foundIn(applicationDisplayName(application)) ||
         text.foundIn(application.bundleIdentifier) || text.foundIn(application.executablePath);
}

std::vector<size_t> filteredSummaryIndexes(std::span<const services::ApplicationSummary> summaries,
                                           std::string_view search) {
  // Built once before the loop, so the search text is prepared a single time for all summaries. An
  // empty search keeps every index.
  const SearchText text(search);
  std::vector<size_t> rows;
  for (size_t i = 0; i < summaries.size(); ++i) {
    const ApplicationIdentity& a = summaries[i].application;
    if (text.empty() || text.foundIn(a.name) || text.foundIn(a.bundleIdentifier) ||
        text.foundIn(a.executablePath)) {
      rows.push_back(i);
    }
  }
  return rows;
}

std::optional<std::string> ensuredSelection(std::span<const services::ApplicationSummary> summaries,
                                            std::span<const size_t> rows,
                                            const std::optional<std::string>& selected) {
  // An id that no summary carries any more skips this block and falls through to the first row, or
  // to no selection when there are no rows. For example, with rows {2, 5} and a selection that
  // belongs to summary 3, the loop finds no match and the id of summary 2 is returned.
  if (selected && selectedSummary(summaries, selected) != nullptr) {
    // A search that hides the selected program moves the selection to its first row, so the
    // detail beside the rows is one of them; with no row at all the program stays in view.
    if (rows.empty()) return selected;
    for (size_t row : rows) {
      if (summaries[row].application.id() == *selected) return selected;
    }
  }
  if (rows.empty()) return std::nullopt;
  return summaries[rows.front()].application.id();
}

// The two optionals mean different things: an empty outer one says that nothing has to be written,
// while a filled outer one with an empty inner one says that the selection must be cleared.
// Callers have to test the outer one before they use the value.
std::optional<std::optional<std::string>> ApplicationSelectionKeeper::redraw(
    std::span<const services::ApplicationSummary> summaries, std::span<const size_t> rows,
    const std::optional<std::string>& selected) {
  std::vector<std::string> ids = rowIDs(summaries, rows);
  // shown_ forces the rule to run on the first call even if there are no rows, since an empty id
  // list would otherwise equal the initial previous_ids_.
  const bool run = !shown_ || ids != previous_ids_;
  shown_ = true;
  previous_ids_ = std::move(ids);
  // With unchanged ids the selection is left as it is, whatever it holds; the rule acts again only
  // once the row ids differ.
  if (!run) return std::nullopt;
  std::optional<std::string> next = ensuredSelection(summaries, rows, selected);
  if (next == selected) return std::nullopt;
  return next;
}

// Searches linearly and returns a pointer into the caller's storage, so the result is valid only
// as long as the summaries are neither destroyed nor moved. Null means no selection or no summary
// with that id.
const services::ApplicationSummary* selectedSummary(
    std::span<const services::ApplicationSummary> summaries,
    const std::optional<std::string>& selected) {
  if (!selected) return nullptr;
  for (const auto& summary : summaries) {
    if (summary.application.id() == *selected) return &summary;
  }
  return nullptr;
}

std::optional<RiskStanding> summaryStanding(const services::ApplicationSummary& summary) {
  // The count is reduced to 0 or 1: three acknowledged findings give the same standing as one.
  return riskStanding(summary.riskLevel, summary.acknowledgedFindingCount > 0 ? 1 : 0);
}

ui::VelkSwatch riskTint(const std::optional<RiskStanding>& standing) {
  if (!standing) return ui::VelkSwatch::blue;
  // Must come before the severity lookup, which dereferences severityLevel() and so relies on a
  // standing that is not acknowledged having a level.
  if (standing->isAcknowledged()) return ui::VelkSwatch::green;
  return severitySwatch(*standing->severityLevel());
}

ui::VelkIcon severityIcon(RiskLevel level) {
  switch (level) {
    case RiskLevel::kLow:
      return ui::VelkIcon::kInfo;
    case RiskLevel::kMedium:
      return ui::VelkIcon::kAlert;
    case RiskLevel::kHigh:
      return ui::VelkIcon::kShieldAlert;
    // Critical leaves the switch to share the final return, which also covers values outside the
    // enumeration. Without a default label, compiler switch warnings can point out a newly added
    // level.
    case RiskLevel::kCritical:
      break;
  }
  return ui::VelkIcon::kShieldBolt;
}

ui::VelkSwatch severitySwatch(RiskLevel level) {
  switch (level) {
    case RiskLevel::kLow:
      return ui::VelkSwatch::blue;
    case RiskLevel::kMedium:
      return ui::VelkSwatch::orange;
    case RiskLevel::kHigh:
      return ui::VelkSwatch::red;
    case RiskLevel::kCritical:
      break;
  }
  return ui::VelkSwatch::purple;
}

std::vector<std::string> distinctRowNames(std::span<const services::ApplicationSummary> summaries,
                                          std::span<const size_t> rows) {
  // For each name, the paths and folders of the programs that carry it.
  struct Bearers {
    std::set<std::string> paths;
    std::map<std::string, int> folders;
  };
  std::unordered_map<std::string, Bearers> by_name;
  // Goes through all summaries, not just the rows, so a program's displayed name does not change
  // as the search hides or shows its namesakes.
  for (const services::ApplicationSummary& s : summaries) {
    Bearers& b = by_name[applicationDisplayName(s.application)];
    const std::string path = s.application.executablePath.value_or("");
    // Counts each distinct path once per name, so several summaries with the same executable do
    // not make a folder look shared. A missing path is counted as an empty one.
    if (b.paths.insert(path).second) {
      ++b.folders[std::filesystem::path(path).parent_path().string()];
    }
  }
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (size_t row : rows) {
    const ApplicationIdentity& a = summaries[row].application;
    std::string name = applicationDisplayName(a);
    const Bearers& b = by_name[name];
    // A program without a path keeps its plain name, as there is nothing to append, though it
    // still makes its namesakes carry a suffix.
    if (b.paths.size() > 1 && a.executablePath) {
      const std::string folder = std::filesystem::path(*a.executablePath).parent_path().string();
      const auto shared = b.folders.find(folder);
      // The folder suffices only if exactly one path of this name lies in it. Two programs named
      // "tool" at /opt/a/tool and /opt/b/tool become "tool · /opt/a" and "tool · /opt/b"; at
      // /opt/a/tool and /opt/a/tool2 the folder count is 2, so each gets its full path. A bare
      // file name has no folder and also falls back to the path.
      const bool folder_tells = !folder.empty() && shared != b.folders.end() && shared->second == 1;
      name += " · " + (folder_tells ? folder : *a.executablePath);
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::string bundleIdentifierText(const ApplicationIdentity& application) {
  return application.bundleIdentifier ? *application.bundleIdentifier
                                      : localize("未识别 Bundle ID");
}

std::string applicationStatisticsLine(const services::ApplicationSummary& summary) {
  // Only the destinations' word inflects in English.
  return format(localizeCount("%@ 活动 · %@ 已观察 · %@ 目标", summary.uniqueDestinationCount),
                {FormatArg(summary.activeConnectionCount), FormatArg(summary.connectionCount),
                 FormatArg(summary.uniqueDestinationCount)});
}

std::string applicationCountText(size_t rows) { return groupedInteger(static_cast<int64_t>(rows)); }

// The flag describes the unfiltered list: false means there is nothing to list yet, true means
// that the search excluded everything.
EmptyStateTexts applicationsEmptyState(bool view_model_has_summaries) {
  if (!view_model_has_summaries) {
    return {localize("暂无应用"), localize("开始采集后，联网的应用会出现在这里。")};
  }
  return {localize("没有匹配的应用"), localize("尝试搜索应用名称、Bundle ID 或路径。")};
}

EmptyStateTexts applicationDetailPlaceholder() {
  return {localize("选择一个应用"), localize("查看目标地址、连接频率和风险原因。")};
}

std::string teamIDText(const ApplicationIdentity& application) {
  // A present identifier wins over any signing status. Without one, trusted and invalid signatures
  // share a plain "none", unsigned code gets its own wording, and an unknown status is shown as
  // unknown rather than as none.
  if (application.teamIdentifier) return *application.teamIdentifier;
  switch (application.signingStatus) {
    case SigningStatus::kTrusted:
    case SigningStatus::kInvalid:
      return localize("无");
    case SigningStatus::kUnsigned:
      return localize("无（未签名）");
    case SigningStatus::kUnknown:
      break;
  }
  return localize("未知");
}

std::vector<ApplicationStatCard> applicationStatCards(const services::ApplicationSummary& summary) {
  return {
      {localize("活动连接"), groupedInteger(summary.activeConnectionCount),
       localize("当前连接状态"), ui::VelkIcon::kLink, ui::VelkSwatch::green},
      {localize("已观察"), groupedInteger(summary.connectionCount), localize("本机保留的连接"),
       ui::VelkIcon::kGlobe, ui::VelkSwatch::blue},
      {localize("目标"), groupedInteger(summary.uniqueDestinationCount), localize("唯一目的地"),
       ui::VelkIcon::kScope, ui::VelkSwatch::indigo},
      {localize("上传"), ui::byteCountText(summary.totalBytesSent), localize("系统统计"),
       ui::VelkIcon::kUp, ui::VelkSwatch::orange},
      {localize("下载"), ui::byteCountText(summary.totalBytesReceived), localize("系统统计"),
       ui::VelkIcon::kDown, ui::VelkSwatch::teal},
  };
}

std::vector<KeyValueRow> applicationIdentityRows(const services::ApplicationSummary& summary,
                                                 std::span<const NetworkFlow> flows) {
  const ApplicationIdentity& a = summary.application;
  std::string paths;
  // The paths come from the flows rather than from the summary's identity, and are joined one per
  // line without a trailing break, so two paths give "/a\n/b". An empty result is shown as unknown
  // below.
  for (const std::string& path : flowExecutablePaths(flows)) {
    if (!paths.empty()) paths += "\n";
    paths += path;
  }
  return {
      {localize("进程 ID"), processIDText(flows), true},
      {localize("版本"), a.version ? *a.version : localize("未知"), false},
      {"Team ID", teamIDText(a), false},
      {localize("可执行路径"), paths.empty() ? localize("未知") : paths, true},
      // The one date form of the window's dates of decisions and connections. A program listed
      // for its block or approval alone has no activity to date.
      {localize("最后活动"),
       summary.lastSeenAt.secondsSince1970 == 0
           ? localize("未知")
           : localizedText(summary.lastSeenAt, DateStyle::kAbbreviated, TimeStyle::kShortened),
       false},
  };
}

std::string emptyFindingsText(const services::ApplicationSummary& summary) {
  // Tells a program whose findings were acknowledged from one without any, so that an empty block
  // does not claim that nothing was found.
  if (summary.acknowledgedFindingCount > 0) {
    return localize("这个应用的风险发现都已被你认可，可在“我的决定”中撤销。");
  }
  return localize("未发现明显异常行为");
}

}  // namespace velk::app::screens
