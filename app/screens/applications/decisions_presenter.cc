/*
 * Builds what the decisions screen shows from the host's blocked programs, approvals, enforcement
 * state, errors and filter report. recompute reads all of it, prepares rows and texts in local
 * variables and then assigns them to the members with their change signals. The one value set from
 * outside is the path awaiting an unblock confirmation: setConfirmingPath stores it and asks for
 * an update, and recompute derives the confirmation texts from it. The wording itself comes from
 * the functions in decisions.h, apart from the footers and fixed texts kept here.
 */
#include "app/screens/applications/decisions_presenter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/model/localization.h"
#include "app/screens/applications/decisions.h"
#include "app/screens/screen_variants.h"
#include "app/screens/text_search.h"

namespace velk::app::screens {
namespace {

// What a block does depends on how the filter enforces it, which its reports say: with kernel
// hooks only new connections are refused (the table's own text); by destroying sockets at each
// poll, established ones are closed too. Until the filter says, both ways are described.
QString enforcementFooter(const std::optional<BlockedFlowReport>& report) {
  // No report is treated like a report with an unknown mode, so both lead to the text that
  // describes both ways of enforcing.
  const FilterEnforcementMode mode =
      report ? report->enforcementMode : FilterEnforcementMode::kUnknown;
  switch (mode) {
    case FilterEnforcementMode::kKernelHooks:
      return localized(
          "拦截次数由网络过滤器统计，只记程序路径、次数和时间，保存在内存中，过滤器重启后从零开始。"
          "阻断会一直保留到你解除为止；触发它的风险发现过期或规则停用，都不会自动解除。"
          "阻断只拦截程序新建的连接，已建立的连接会持续到关闭。"
          "解除阻断后，自动阻断不会再次阻断这个程序；需要时可以手动阻断。");
    case FilterEnforcementMode::kSocketDestroy:
      return localized(
          "拦截次数由网络过滤器统计，只记程序路径、次数和时间，保存在内存中，过滤器重启后从零开始。"
          "阻断会一直保留到你解除为止；触发它的风险发现过期或规则停用，都不会自动解除。"
          "阻断会拦截程序新建的连接，过滤器还会在下一次轮询（默认 250 毫秒）内关闭该程序已建立的"
          "连接。解除阻断后，自动阻断不会再次阻断这个程序；需要时可以手动阻断。");
    case FilterEnforcementMode::kUnknown:
      break;
  }
  return localized(
      "拦截次数由网络过滤器统计，只记程序路径、次数和时间，保存在内存中，过滤器重启后从零开始。"
      "阻断会一直保留到你解除为止；触发它的风险发现过期或规则停用，都不会自动解除。"
      "网络过滤器加载了内核钩子时，阻断只拦截程序新建的连接，已建立的连接会持续到关闭；"
      "内核钩子无法加载时，过滤器还会在下一次轮询（默认 250 毫秒）内关闭该程序已建立的连接。"
      "解除阻断后，自动阻断不会再次阻断这个程序；需要时可以手动阻断。");
}

// The footer, and after it, when the filter said blocking is degraded, which programs it
// concerns.
QString blockedFooter(const std::optional<BlockedFlowReport>& report) {
  const QString footer = enforcementFooter(report);
  // The usual case: with no report or no degraded program, the footer stands alone.
  if (!report || report->degradedPrograms == 0) return footer;
  std::string names;
  for (const std::string& path : report->degradedPaths) {
    if (!names.empty()) names += ", ";
    names += path;
  }
  // The report may count more programs than it lists paths for. With a count of 5 and three paths,
  // the names read "a, b, c, …", so the list does not look complete.
  if (report->degradedPrograms > report->degradedPaths.size()) names += ", …";
  // The count is unsigned 64-bit but groupedInteger is given a signed value, so it is capped at
  // the signed maximum first; a larger one would turn negative in the cast.
  return footer + QStringLiteral("\n\n") +
         QString::fromStdString(localizedFormat(
             "阻断已降级：%@ 个被阻断的程序无法保持打开（网络过滤器的文件描述符不够）。它们仍会被"
             "拦截，但其中某个程序被改名移走的副本在不再运行后将不再被拦截：%@",
             {groupedInteger(static_cast<int64_t>(std::min<uint64_t>(
                  report->degradedPrograms, std::numeric_limits<int64_t>::max()))),
              names}));
}

}  // namespace

void DecisionsPresenter::setConfirmingPath(const QString& value) {
  // An unchanged value stops here, so writing the same path again neither signals nor causes
  // another update.
  if (value == confirmingPath_) return;
  confirmingPath_ = value;
  emit confirmingPathChanged();
  // Needed because the confirmation's title and message are not computed here but in recompute,
  // from the path just stored.
  update();
}

void DecisionsPresenter::recompute() {
  ScreensHost& host = controller()->host();
  const auto& blocked = host.blockedPrograms();
  const auto& trusted = host.trustedBehaviors();
  QVariantList blockedRows;
  for (const BlockedProgram& program : blocked) {
    // The drop text gets the whole blocked list, not just this program's path, because the count
    // may start at the time of the block, which is looked up there.
    blockedRows.push_back(QVariantMap{
        {"path", qs(program.executablePath)},
        {"name", qs(programNameFromPath(program.executablePath))},
        {"line", qs(blockLineText(program))},
        {"drops",
         qs(blockedAttemptsText(program.executablePath, host.blockedFlowReport(), blocked))},
        {"divider", dividerFollows(program, blocked)}});
  }
  QVariantList approvalRows;
  for (const TrustedBehavior& behavior : trusted) {
    QVariantMap row = approvalRow(behavior);
    // Added here because the divider depends on the row's place in the list, which approvalRow is
    // not given.
    row["divider"] = dividerFollows(behavior, trusted);
    approvalRows.push_back(row);
  }
  QString title;
  QString message;
  // An empty path means that no confirmation is open, and both texts stay empty. Otherwise the
  // program is made from the path alone, so the texts do not depend on its still being in the
  // blocked list.
  if (!confirmingPath_.isEmpty()) {
    BlockedProgram program;
    program.executablePath = confirmingPath_.toStdString();
    title = qs(unblockConfirmationTitle(program));
    message = qs(unblockConfirmationMessage());
  }
  using P = DecisionsPresenter;
  assignAndNotify(this, status_,
                  statusVariant(enforcementStatus(host.enforcementState(), !blocked.empty())),
                  &P::statusChanged);
  // A missing error becomes an empty string, so an earlier message is cleared once the host no
  // longer reports one.
  assignAndNotify(this, blockError_, qs(host.blockUpdateError().value_or("")),
                  &P::blockErrorChanged);
  assignAndNotify(this, trustError_, qs(host.trustUpdateError().value_or("")),
                  &P::trustErrorChanged);
  blocked_.setRows(blockedRows);
  approvals_.setRows(approvalRows);
  assignAndNotify(this, approvalsTitle_, qs(approvalsGroupTitle(trusted.size())),
                  &P::approvalsTitleChanged);
  assignAndNotify(this, unblockTitle_, std::move(title), &P::unblockTitleChanged);
  assignAndNotify(this, unblockMessage_, std::move(message), &P::unblockMessageChanged);
  // The values are matched to the fields by position alone, and since they are all strings, two
  // swapped entries would still compile. Keep this order in step with DecisionsTexts.
  const DecisionsTexts texts{
      qs(blockedGroupTitle(host.blockedPrograms().size())),
      blockedFooter(host.blockedFlowReport()),
      localized("没有被阻断的程序。可在风险详情或应用详情中手动阻断，或在“检测规则”中"
                "为规则开启自动阻断。"),
      localized("认可后，这条规则对这个程序的发现不再提醒，但仍会计数。撤销后，仍然存在的"
                "发现会重新出现。认可不影响联网阻断。"),
      localized("没有认可过的行为。可在风险详情或应用详情中认可。"),
      localized("解除阻断"),
      localized("取消")};
  // The texts are published as one value with one signal, so a change in the count or the footer
  // renews the whole group.
  assignAndNotify(this, texts_, texts, &P::textsChanged);
}

}  // namespace velk::app::screens
