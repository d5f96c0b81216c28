/*
 * Turns blocks, approvals, findings and filter reports into the texts and choices that the screens
 * show. Nothing here keeps state: a result depends on the arguments and, for texts, on the
 * language in force, so callers ask again when either changes. On the approval side,
 * approvableFindings is the centre: approvalPart consults it to decide whether a button is
 * offered, and its result is what the warning, the rule list and the confirmation message are
 * meant to be given. On the block side, blockTargetPath picks the one executable that
 * blockConfirmationMessage then names.
 */
#include "app/screens/applications/decisions.h"

#include <set>
#include <unordered_set>

#include "app/model/localization.h"
#include "app/model/localized_date.h"

namespace velk::app::screens {

namespace {

// The block line, the approval line and the start of the drop count share this form, so dates
// shown side by side look alike.
std::string abbreviatedDateTime(Date date) {
  return localizedText(date, DateStyle::kAbbreviated, TimeStyle::kShortened);
}

// Rule, path and signer must all be equal, so a program that keeps its path but changes its signer
// is no longer covered. The trust subject is tested first because the later comparisons
// dereference it; a finding without one is never covered.
bool approvalCovers(const TrustedBehavior& behavior, const SecurityFinding& finding) {
  return finding.trustSubject && behavior.ruleID == finding.ruleID &&
         behavior.subject.executablePath == finding.trustSubject->executablePath &&
         behavior.subject.signer == finding.trustSubject->signer;
}

bool isApproved(const SecurityFinding& finding, std::span<const TrustedBehavior> trusted) {
  for (const TrustedBehavior& behavior : trusted) {
    if (approvalCovers(behavior, finding)) return true;
  }
  return false;
}

}  // namespace

// Example: with a report since second 100, a block made at 160 makes the count start at 160, while
// a block made at 40 leaves it at 100. With the default empty list, the report's own start is
// used.
std::string blockedAttemptsText(std::string_view executable_path,
                                const std::optional<BlockedFlowReport>& report,
                                std::span<const BlockedProgram> blocked) {
  // Without a report the number of drops is unknown, which is not the same as none, so the text
  // says that the filter has not reported yet.
  if (!report) return localize("拦截次数：网络过滤器尚未上报");
  // The filter counts a program's drops only while it is blocked, so a block made after the
  // filter started counts from the block; after a restart of the filter, from the restart.
  Date start = report->since;
  for (const BlockedProgram& program : blocked) {
    if (program.executablePath == executable_path &&
        program.blockedAt.secondsSince1970 > start.secondsSince1970) {
      start = program.blockedAt;
    }
  }
  const std::string since = abbreviatedDateTime(start);
  const auto it = report->programs.find(std::string(executable_path));
  // A program missing from a report that exists has had no drops, so this text still gives the
  // date from which that holds.
  if (it == report->programs.end()) {
    return format(localize("自 %@ 起没有拦截到新连接"), {FormatArg(since)});
  }
  // The count is passed twice, once for the choice of wording and once as the value to print. The
  // last drop is given as a time of day without its date.
  return format(localizeCount("自 %@ 起已拦截 %@ 次新连接，最近一次 %@",
                              static_cast<int64_t>(it->second.droppedFlows)),
                {FormatArg(since), FormatArg(it->second.droppedFlows),
                 FormatArg(localizedText(it->second.lastDroppedAt, DateStyle::kOmitted,
                                         TimeStyle::kStandard))});
}

// For "/usr/bin/curl" the last slash is at index 8, so the name is "curl". A path without a slash
// is returned whole, and one that ends in a slash gives an empty name.
std::string programNameFromPath(std::string_view executable_path) {
  const size_t slash = executable_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(executable_path);
  return std::string(executable_path.substr(slash + 1));
}

std::string blockLineText(const BlockedProgram& program) {
  const std::string date = abbreviatedDateTime(program.blockedAt);
  const bool automatic = program.source == BlockedProgram::Source::kAutomatic;
  // The rule and the origin are independent: a manual block can also carry a rule, for example
  // when it was made from a finding. The arguments are in the order of the placeholders, rule
  // before date.
  if (program.ruleID) {
    return format(localize(automatic ? "规则 %@ 自动阻断 · %@" : "手动阻断 · %@ · %@"),
                  {FormatArg(*program.ruleID), FormatArg(date)});
  }
  return format(localize(automatic ? "自动阻断 · %@" : "手动阻断 · %@"), {FormatArg(date)});
}

// Reads nothing but the path. DecisionsPresenter relies on this, as it passes a program with only
// that field filled in.
std::string unblockConfirmationTitle(const BlockedProgram& program) {
  return format(localize("允许“%@”重新联网？"),
                {FormatArg(programNameFromPath(program.executablePath))});
}

std::string unblockConfirmationMessage() { return localize("自动阻断以后不会再阻断这个程序。"); }

std::string approvalLineText(const TrustedBehavior& behavior) {
  return format(
      localizeCount("%@ · %@ 认可 · 当前隐藏 %@ 条发现", behavior.suppressedFindings),
      {FormatArg(signerDescription(behavior.subject.signer)),
       FormatArg(abbreviatedDateTime(behavior.trustedAt)), FormatArg(behavior.suppressedFindings)});
}

// The colour grades how far the list is in force: green when applied, orange when that cannot be
// confirmed, red when it is known not to be.
EnforcementStatusPresentation enforcementStatus(EnforcementState state, bool has_blocks) {
  using ui::PaletteRole;
  using ui::VelkIcon;
  switch (state) {
    case EnforcementState::kApplied:
      return {localize("网络过滤器正在执行当前阻断名单"), VelkIcon::kShieldCheck,
              PaletteRole::kGreen};
    case EnforcementState::kNotSynced:
      return {localize("阻断名单没有同步到网络过滤器，它可能仍在执行上一份名单。请暂停后重新开始"
                       "采集；若名单超过上限，请先解除一些阻断。"),
              VelkIcon::kAlert, PaletteRole::kRed};
    case EnforcementState::kUnconfirmed:
      return {localize("无法确认阻断状态：网络扩展没有连接，过滤器可能仍在执行上一次收到的名单。"),
              VelkIcon::kAlert, PaletteRole::kOrange};
    // With the filter off, the message depends on whether there is anything to enforce: red if
    // blocks exist that have no effect, a neutral colour if there are none.
    case EnforcementState::kFilterOff:
      break;
  }
  if (has_blocks) {
    return {localize("阻断未生效：网络过滤器已关闭。开始真实采集后才会执行阻断。"),
            VelkIcon::kMinusCircle, PaletteRole::kRed};
  }
  return {localize("网络过滤器已关闭，阻断需要先开始真实采集。"), VelkIcon::kMinusCircle,
          PaletteRole::kSecondaryText};
}

std::optional<std::string> blockTargetPath(const ApplicationIdentity& application,
                                           std::span<const std::string> executable_paths,
                                           std::span<const SecurityFinding> findings) {
  // A sorted set makes the fallback choice independent of the order of the findings: "/b/y" and
  // "/b/x" give "/b/x" either way round.
  std::set<std::string> blockable;
  for (const SecurityFinding& finding : findings) {
    if (finding.blockableExecutablePath) blockable.insert(*finding.blockableExecutablePath);
  }
  // The program's own path wins over a smaller one: for a program at "/b/app", with "/a/x" and
  // "/b/app" both blockable, the result is "/b/app".
  if (application.executablePath && blockable.count(*application.executablePath) != 0) {
    return application.executablePath;
  }
  if (!blockable.empty()) return *blockable.begin();
  if (application.executablePath) return application.executablePath;
  // Several seen paths would make the target a guess, so a seen path counts only when it is the
  // single one.
  if (executable_paths.size() == 1) return executable_paths.front();
  return std::nullopt;
}

std::vector<SecurityFinding> approvableFindings(std::span<const SecurityFinding> findings,
                                                std::span<const TrustedBehavior> trusted) {
  std::vector<SecurityFinding> result;
  std::unordered_set<std::string> seen;
  for (const SecurityFinding& finding : findings) {
    // Also protects the lines below, which dereference the trust subject.
    if (!finding.trustSubject || isApproved(finding, trusted)) continue;
    // The key holds the same three fields that approvalCovers compares, so approving the finding
    // that is kept also covers the duplicates that are dropped.
    const std::string key = finding.ruleID + "|" + finding.trustSubject->signer + "|" +
                            finding.trustSubject->executablePath;
    if (seen.insert(key).second) result.push_back(finding);
  }
  return result;
}

// Matches by path alone and ignores the signer, unlike approvalCovers. An approval given for an
// earlier signer is therefore still listed, although it no longer covers new findings.
std::vector<TrustedBehavior> approvedBehaviors(const ApplicationIdentity& application,
                                               std::span<const std::string> executable_paths,
                                               std::span<const TrustedBehavior> trusted) {
  std::unordered_set<std::string> paths(executable_paths.begin(), executable_paths.end());
  if (application.executablePath) paths.insert(*application.executablePath);
  std::vector<TrustedBehavior> result;
  // A program with no known path has no approvals to show.
  if (paths.empty()) return result;
  for (const TrustedBehavior& behavior : trusted) {
    if (paths.count(behavior.subject.executablePath) != 0) result.push_back(behavior);
  }
  return result;
}

std::string approvalRuleList(std::span<const SecurityFinding> approvable) {
  const std::string separator = localize("、");
  std::string list;
  for (size_t i = 0; i < approvable.size(); ++i) {
    if (i != 0) list += separator;
    list += findingTitle(approvable[i]);
  }
  return list;
}

bool needsPathOnlyWarning(std::span<const SecurityFinding> approvable) {
  for (const SecurityFinding& finding : approvable) {
    if (!finding.trustSubject) continue;
    const std::string& signer = finding.trustSubject->signer;
    // One such finding is enough for the warning. A team signer is recognised by its prefix,
    // whatever follows it.
    if (signer != "platform" && !signer.starts_with("team_signed:")) return true;
  }
  return false;
}

ApprovalPart approvalPart(std::span<const SecurityFinding> findings,
                          std::span<const TrustedBehavior> trusted) {
  // Checked first, so the button is offered as soon as one finding can be approved, even if others
  // cannot.
  if (!approvableFindings(findings, trusted).empty()) return ApprovalPart::kApproveButton;
  if (findings.empty()) return ApprovalPart::kNoFindings;
  for (const SecurityFinding& finding : findings) {
    // Nothing is approvable at this point, so an unapproved finding here is one without a trust
    // subject. One approved finding beside one of these gives kNotApprovable, not kAllApproved.
    if (!isApproved(finding, trusted)) return ApprovalPart::kNotApprovable;
  }
  return ApprovalPart::kAllApproved;
}

std::string approvalPartText(ApprovalPart part) {
  switch (part) {
    case ApprovalPart::kApproveButton:
      return {};
    case ApprovalPart::kNoFindings:
      return localize("这个应用目前没有风险发现，无需认可。");
    case ApprovalPart::kAllApproved:
      return localize("这些行为都已认可，可在下方或“我的决定”中撤销。");
    case ApprovalPart::kNotApprovable:
      break;
  }
  return localize("这些发现没有可识别的程序，或者程序签名已失效，因此不能认可。");
}

std::string blockConfirmationMessage(const std::optional<std::string>& target) {
  return format(localize("网络过滤器会拦截 %@ 新建的连接，直到你在“我的决定”中解除。阻断只针对这一"
                         "个可执行文件，同一应用的其他可执行文件不受影响；不会结束进程，也不会删除"
                         "文件。"),
                {FormatArg(target ? *target : localize("该程序"))});
}

// Pass the findings that will really be approved, the result of approvableFindings, so that the
// message names those rules and no others.
std::string approvalConfirmationMessage(std::string_view application_name,
                                        std::span<const SecurityFinding> approvable) {
  return format(localize("以下规则今后不再为 %@ 提醒：%@。其他规则和其他程序不受影响，程序换了签名"
                         "者后会重新提醒。"),
                {FormatArg(application_name), FormatArg(approvalRuleList(approvable))});
}

std::string blockedGroupTitle(size_t count) {
  return format(localize("已阻断的程序（%@）"), {FormatArg(static_cast<uint64_t>(count))});
}

std::string approvalsGroupTitle(size_t count) {
  return format(localize("已认可的行为（%@）"), {FormatArg(static_cast<uint64_t>(count))});
}

// The empty check comes first because back() on an empty list is undefined. Rows are compared by
// path, not by address, so a copy of the last entry is recognised too.
bool dividerFollows(const BlockedProgram& entry, std::span<const BlockedProgram> list) {
  return list.empty() || entry.executablePath != list.back().executablePath;
}

// Same rule as for blocks, with the approval's id() as its identity.
bool dividerFollows(const TrustedBehavior& entry, std::span<const TrustedBehavior> list) {
  return list.empty() || entry.id() != list.back().id();
}

}  // namespace velk::app::screens
