/*
 * Turns findings, flows, decisions and capabilities into the texts, counts and choices of the
 * findings screens. The functions hold no state, so the same input in the same language gives the
 * same result, and callers must ask again when either changes. Most small functions feed a larger
 * one: coverage() decides the empty list's detail, and the signer check decides the approval
 * warning. Absent optional values choose a reduced result instead of an error.
 */
#include "app/screens/findings/findings.h"

#include <algorithm>
#include <array>

#include "app/model/application_identity.h"
#include "app/model/localization.h"
#include "app/model/localized_date.h"
#include "app/ui/badges.h"

namespace velk::app::screens {

std::vector<SecurityFinding> filteredFindings(std::span<const SecurityFinding> findings,
                                              std::optional<RiskLevel> filter) {
  // Matching findings are copied, so the result stays valid after the source list changes.
  std::vector<SecurityFinding> out;
  for (const SecurityFinding& finding : findings) {
    if (!filter || finding.severity == *filter) out.push_back(finding);
  }
  return out;
}

std::vector<FindingFilterOption> findingFilterOptions(std::span<const SecurityFinding> findings) {
  // Each severity's integer value is the index, so RiskLevel must keep to four values from 0 to 3;
  // a fifth level needs a larger array as well as an entry in the list below.
  std::array<size_t, 4> counts{};
  for (const SecurityFinding& finding : findings) ++counts[static_cast<size_t>(finding.severity)];
  std::vector<FindingFilterOption> options;
  // One critical and two low findings give a total of 3, then critical 1, high 0, medium 0 and low
  // 2. Levels with no findings keep their option.
  options.push_back({std::nullopt, format(localize("全部 %@"), {findings.size()})});
  for (RiskLevel level :
       {RiskLevel::kCritical, RiskLevel::kHigh, RiskLevel::kMedium, RiskLevel::kLow}) {
    options.push_back({level, ui::riskBadge(level).text + " " +
                                  std::to_string(counts[static_cast<size_t>(level)])});
  }
  return options;
}

int64_t hiddenApprovalsCount(std::span<const TrustedBehavior> trusted) {
  int64_t sum = 0;
  // Adds findings and not approvals: two approvals that suppressed 2 and 3 findings give 5.
  for (const TrustedBehavior& behavior : trusted) sum += behavior.suppressedFindings;
  return sum;
}

std::optional<std::string> hiddenApprovalsNote(std::span<const TrustedBehavior> trusted) {
  const int64_t count = hiddenApprovalsCount(trusted);
  // Approvals that have hidden nothing yet add up to 0 and produce no note.
  if (count < 1) return std::nullopt;
  return format(localizeCount("已认可的 %@ 条发现不在这里显示，可在“我的决定”中撤销。", count),
                {count});
}

CoveragePresentation coverage(const CoreCapabilitySummary& capabilities) {
  CoveragePresentation out;
  // This is a local list, so adding the network entry does not alter the capabilities passed in.
  // It goes last and counts toward both numbers in the title.
  std::vector<HostInventoryCoverage::Item> items = capabilities.hostInventories.items();
  items.push_back({localize("网络连接"), capabilities.networkMetadata});
  size_t covered = 0;
  for (const HostInventoryCoverage::Item& item : items) {
    if (item.available) ++covered;
    out.cells.push_back({item.name, item.available,
                         item.available ? item.name : format(localize("%@：不可用"), {item.name})});
  }
  // With nine inventory items, eight of them available, and the network available too, the title
  // says 9/10 and complete stays false, which brings in the explanation.
  out.title = format(localize("检测覆盖范围 %@/%@"), {covered, items.size()});
  out.complete = covered == items.size();
  if (!out.complete) {
    out.explanation = localize("不可用表示系统未授权或尚未采集；依赖这些数据的规则被跳过。");
  }
  return out;
}

EmptyStateTexts findingsEmptyState(bool has_any_findings,
                                   const CoreCapabilitySummary& capabilities) {
  // The two texts are chosen independently. The title depends on whether the whole list has
  // findings, the detail on coverage, so an empty level can still carry the warning about
  // unchecked data.
  return {has_any_findings ? localize("这个等级没有发现") : localize("已覆盖范围内没有发现"),
          coverage(capabilities).complete
              ? localize("Velk Core 会持续分析新的采集数据。")
              : localize("上方标为不可用的数据没有被检查，不能视为没有风险。")};
}

std::string findingSubjectText(const SecurityFinding& finding) {
  // value_or evaluates its argument first, so the program name is worked out even when the finding
  // has a subject.
  return findingSubject(finding).value_or(findingApplicationName(finding));
}

std::string findingDetectedText(const SecurityFinding& finding) {
  return localizedText(finding.detectedAt, DateStyle::kLong, TimeStyle::kStandard);
}

FindingConnections findingConnections(const SecurityFinding& finding,
                                      std::span<const NetworkFlow> related) {
  FindingConnections out;
  // With no related flows everything stays empty and total stays 0, even when the finding's own
  // connectionCount is larger.
  if (related.empty()) return out;
  out.shown.assign(related.begin(), related.end());
  // The sort has to come before the cut, since the input may be in another order and the cut must
  // drop the oldest rows.
  std::stable_sort(out.shown.begin(), out.shown.end(),
                   [](const NetworkFlow& a, const NetworkFlow& b) {
                     return a.timestamp.secondsSince1970 > b.timestamp.secondsSince1970;
                   });
  if (out.shown.size() > kFindingSheetFlowLimit) out.shown.resize(kFindingSheetFlowLimit);
  // The finding may count more connections than the flows passed in. With 60 related flows and a
  // connectionCount of 200, 50 rows show, the total is 200 and the note appears; with 3 and 3
  // there is no note.
  out.total = std::max(static_cast<int64_t>(related.size()), finding.connectionCount);
  out.title = format(localize("相关连接（%@）"), {out.total});
  if (static_cast<int64_t>(out.shown.size()) < out.total) {
    out.cutNote =
        format(localize("只显示最近 %@ 条。全部连接可在“连接”页查看。"), {out.shown.size()});
  }
  return out;
}

std::string evidenceNote(bool has_file_activity) {
  return has_file_activity
             ? localize(
                   "证据只来自 Velk "
                   "记录的连接和文件活动（谁、何时、连到哪、多少流量），不包含网络内容或文件正文。")
             : localize(
                   "证据只来自 Velk 记录的连接（谁、何时、连到哪、多少流量），不包含网络内容。");
}

std::string fileActivityTitle(size_t count) {
  return format(localize("相关文件活动（%@）"), {count});
}

std::string fileActivityTimeText(const FileActivity& activity) {
  return localizedText(activity.timestamp, DateStyle::kOmitted, TimeStyle::kStandard);
}

FindingBlockSection findingBlockSection(const SecurityFinding& finding,
                                        std::span<const BlockedProgram> blocked,
                                        const std::optional<BlockedFlowReport>& report,
                                        EnforcementState enforcement,
                                        const std::optional<std::string>& block_error) {
  FindingBlockSection out;
  // Without a path, kind stays kNoProgram and the path, attempts, status and error keep their
  // defaults; a block error is not shown here.
  if (!finding.blockableExecutablePath) {
    out.note = localize(
        "这条发现没有可阻断的程序。系统自带程序不会被阻断，以免影响 macOS "
        "正常运行；请按上面的建议处理。");
    return out;
  }
  out.path = *finding.blockableExecutablePath;
  // The comparison is exact, with no normalising of case or links, so both sides must hold the
  // same spelling of the path.
  const bool on_list = std::any_of(blocked.begin(), blocked.end(), [&](const BlockedProgram& p) {
    return p.executablePath == out.path;
  });
  out.kind =
      on_list ? FindingBlockSection::Kind::kBlocked : FindingBlockSection::Kind::kBlockButton;
  // The attempts line stays empty for a program that is not on the list, even if the report has
  // data.
  if (on_list) out.attempts = blockedAttemptsText(out.path, report, blocked);
  out.status = enforcementStatus(enforcement, on_list);
  out.error = block_error;
  out.note = localize("阻断只拦截新建的连接，不会结束进程，也不会删除文件。");
  return out;
}

bool signerIsPathOnly(std::string_view signer) {
  // The team form is matched by prefix and the platform form as a whole, so "team_signed:X"
  // returns false, while an empty signer or "platform:X" returns true.
  return !(signer.starts_with("team_signed:") || signer == "platform");
}

FindingApprovalSection findingApprovalSection(const SecurityFinding& finding,
                                              const std::optional<std::string>& trust_error) {
  FindingApprovalSection out;
  // The early return leaves approvable false and drops any trust error, since there is no approval
  // it could belong to.
  if (!finding.trustSubject) {
    out.text = localize("这条发现没有可识别的程序，或者程序签名已失效，因此不能认可。");
    return out;
  }
  out.approvable = true;
  out.text = format(localize("如果你确认这是预期行为，可以认可它：今后“%@"
                             "”不再为这个程序提醒。其他规则和其他程序不受影响。"),
                    {findingTitle(finding)});
  out.program = finding.trustSubject->executablePath;
  out.signature = signerDescription(finding.trustSubject->signer);
  out.pathOnlyWarning = signerIsPathOnly(finding.trustSubject->signer);
  out.error = trust_error;
  out.note = localize("认可只影响提醒，不会解除已设置的联网阻断。可以在“我的决定”中撤销。");
  return out;
}

ConfirmationTexts findingBlockConfirmation() {
  return {localize("禁止这个程序联网？"),
          localize("网络过滤器会拦截该程序新建的连接，直到你在“我的决定”中解除。"),
          localize("阻断联网"), localize("取消")};
}

ConfirmationTexts findingApprovalConfirmation(const SecurityFinding& finding) {
  // The later lines read through trustSubject, so this check must stay ahead of them.
  if (!finding.trustSubject) return {};
  return {
      localize("认可这个程序的此类行为？"),
      format(localize("“%@”今后不再为 %@ 提醒。程序换了签名者后会重新提醒。"),
             {findingTitle(finding), programNameFromPath(finding.trustSubject->executablePath)}),
      localize("认可"), localize("取消")};
}

FindingBannerTexts findingBanner(const SecurityFinding& finding) {
  // The level's word comes from the same badge the list uses, so the banner and the list name a
  // risk alike.
  return {format(localize("新的%@风险：%@"),
                 {ui::riskBadge(finding.severity).text, findingTitle(finding)}),
          findingSubjectText(finding)};
}

}  // namespace velk::app::screens
