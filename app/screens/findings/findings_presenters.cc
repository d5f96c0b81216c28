/*
 * Converts the host's state into the Qt values QML reads for the findings list, the detail sheet
 * and the alert banner. Each recompute() reads the host afresh and gets its wording from the plain
 * functions of the findings screen. The sheet and the banner compare many fields with what they
 * held and send one contentChanged for all of those together. The sheet also remembers between
 * runs which finding it showed, which decides whether old connection rows may stay while new ones
 * are gathered.
 */
#include "app/screens/findings/findings_presenters.h"

#include <optional>
#include <string>
#include <vector>

#include "app/model/localization.h"
#include "app/model/uuid.h"
#include "app/screens/findings/findings.h"
#include "app/screens/screen_variants.h"
#include "app/services/application_summary.h"
#include "app/ui/badges.h"
#include "app/ui/flow_row.h"
#include "app/ui/palette.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::screens {
namespace {

// The level's raw text, icon and swatch name, as the badges draw them.
QVariantMap levelVariant(RiskLevel level) {
  // Cards, sheet and banner all take their level from this map, so its three keys must keep their
  // names; a misspelt key would read as an empty value without an error.
  const ui::BadgePresentation badge = ui::riskBadge(level);
  return {{"level", qs(rawValue(level))},
          {"icon", iconName(badge.icon)},
          {"swatch", qs(ui::swatchName(badge.swatch))}};
}

ConfirmationDialogTexts confirmationVariant(const ConfirmationTexts& texts) {
  return {qs(texts.title), qs(texts.message), qs(texts.confirm), qs(texts.cancel)};
}

}  // namespace

// --- Findings screen ---

void FindingsPresenter::setSeverityFilter(const QString& value) {
  // Setting the same value again ends here, which avoids needless work and stops a two-way binding
  // from echoing back and forth.
  if (severityFilter_ == value) return;
  // Stored before the signal, so a handler that reads the property sees the new value.
  severityFilter_ = value;
  emit severityFilterChanged();
  update();
}

void FindingsPresenter::recompute() {
  ScreensHost& host = controller()->host();
  const std::vector<SecurityFinding>& all = host.findings();
  // The option for all findings carries an empty string as its value. A result without a level
  // means no filter.
  const std::optional<RiskLevel> filter = riskLevelFromRawValue(severityFilter_.toStdString());

  QVariantList options;
  // Counts are taken from the full list, so choosing a level does not change the numbers on the
  // other options.
  for (const FindingFilterOption& option : findingFilterOptions(all)) {
    options.push_back(QVariantMap{{"value", option.value ? qs(rawValue(*option.value)) : QString()},
                                  {"title", qs(option.title)}});
  }
  const CoveragePresentation cover = coverage(host.coreCapabilities());
  QVariantList cells;
  for (const CoverageCell& cell : cover.cells) {
    cells.push_back(QVariantMap{
        {"name", qs(cell.name)}, {"text", qs(cell.text)}, {"available", cell.available}});
  }
  QVariantList cards;
  const std::vector<SecurityFinding> shown = filteredFindings(all, filter);
  for (const SecurityFinding& finding : shown) {
    // The card starts as the level's map and the finding's own fields are merged in, so none of
    // the keys below may be level, icon or swatch.
    QVariantMap card = levelVariant(finding.severity);
    card.insert({{"id", qs(finding.id)},
                 {"title", qs(findingTitle(finding))},
                 {"summary", qs(findingSummary(finding))},
                 {"subject", qs(findingSubjectText(finding))},
                 {"ruleID", qs(finding.ruleID)},
                 {"detected", qs(findingDetectedText(finding))},
                 {"recommendation", qs(findingRecommendation(finding))}});
    cards.push_back(card);
  }
  // Computed on every run, even when cards are shown. It asks about the full list: with findings
  // present but none at the chosen level, the title speaks of the level.
  const EmptyStateTexts emptyTexts = findingsEmptyState(!all.empty(), host.coreCapabilities());

  using P = FindingsPresenter;
  assignAndNotify(this, filterOptions_, std::move(options), &P::filterOptionsChanged);
  assignAndNotify(this, hiddenNote_, qs(hiddenApprovalsNote(host.trustedBehaviors()).value_or("")),
                  &P::hiddenNoteChanged);
  assignAndNotify(this, coverageTitle_, qs(cover.title), &P::coverageTitleChanged);
  assignAndNotify(this, coverageCells_, std::move(cells), &P::coverageCellsChanged);
  assignAndNotify(this, coverageExplanation_, qs(cover.explanation.value_or("")),
                  &P::coverageExplanationChanged);
  cards_.setRows(cards);
  // Follows the filtered list, so it can be true while other levels still have findings.
  assignAndNotify(this, empty_, shown.empty(), &P::emptyChanged);
  assignAndNotify(this, emptyTitle_, qs(emptyTexts.title), &P::emptyTitleChanged);
  assignAndNotify(this, emptyDetail_, qs(emptyTexts.detail), &P::emptyDetailChanged);
  assignAndNotify(this, viewDetail_, localized("查看详细分析"), &P::viewDetailChanged);
}

// --- Finding sheet ---

void FindingDetailPresenter::recompute() {
  ScreensHost& host = controller()->host();
  // A local copy, which the reference `finding` below points into for the rest of the method.
  const std::optional<SecurityFinding> presented = host.presentedFinding();
  // Must be read before present_ is overwritten, because both opening and closing are recognised
  // by comparing the two.
  const bool wasPresent = present_;
  present_ = presented.has_value();
  if (!presented) {
    // Forgetting the identifier makes the next opening count as a different finding, even for the
    // same one. Otherwise a reopened sheet could keep the old flow title and note over the rows
    // cleared here.
    findingID_.clear();
    flows_.setRows({});
    // The other texts are left as they were; the signal goes out once on closing, and repeated
    // runs without a finding stay silent.
    if (wasPresent) emit contentChanged();
    return;
  }
  const SecurityFinding& finding = *presented;

  const QVariantMap level = levelVariant(finding.severity);
  const FindingHeader header{qs(finding.id),
                             level["level"].toString(),
                             level["icon"].toString(),
                             level["swatch"].toString(),
                             qs(findingTitle(finding)),
                             qs(findingSubjectText(finding)),
                             qs(finding.ruleID),
                             qs(findingDetectedText(finding))};

  QStringList evidence;
  for (const std::string& line : findingEvidenceLines(finding)) evidence.push_back(qs(line));

  // The same list drives the file rows, their count in the title and the wording of the evidence
  // note, so the three agree.
  const std::vector<FileActivity> activities =
      services::relatedFileActivities(finding, host.fileActivities());
  QVariantList files;
  for (const FileActivity& activity : activities) {
    files.push_back(
        QVariantMap{{"path", qs(activity.path)}, {"time", qs(fileActivityTimeText(activity))}});
  }

  // The walk over every flow happened off the main thread; while it runs for a changed finding
  // or changed flows, the rows shown so far stay.
  const std::shared_ptr<const std::vector<NetworkFlow>> related = host.presentedFindingFlows();
  // Compared before findingID_ is updated further down; after that update the two would be equal
  // on every run.
  const bool sameFinding = findingID_ == qs(finding.id);
  // A null list for the same finding keeps the rows. A null list for another finding clears them,
  // so one finding's connections never appear under the next, and a list that has arrived replaces
  // them even when it is empty.
  const bool keepFlows = !related && sameFinding;
  const FindingConnections connections =
      related ? findingConnections(finding, *related) : FindingConnections{};
  QVariantList flowRows;
  for (size_t i = 0; i < connections.shown.size(); ++i) {
    const NetworkFlow& flow = connections.shown[i];
    QVariantMap row = ui::toVariant(ui::flowRow(flow, false));
    row["id"] = qs(uuidString(flow.id));
    // True for each row but the last: three rows give true, true, false.
    row["divider"] = i + 1 < connections.shown.size();
    flowRows.push_back(row);
  }

  const FindingBlockSection blockSection =
      findingBlockSection(finding, host.blockedPrograms(), host.blockedFlowReport(),
                          host.enforcementState(), host.blockUpdateError());
  // Stays "none" for a finding with no program to block; QML receives these three words in place
  // of the enum.
  QString kind = QStringLiteral("none");
  if (blockSection.kind == FindingBlockSection::Kind::kBlockButton) kind = QStringLiteral("button");
  if (blockSection.kind == FindingBlockSection::Kind::kBlocked) kind = QStringLiteral("blocked");
  const FindingBlock block{kind,
                           qs(blockSection.path),
                           qs(blockSection.attempts),
                           statusVariant(blockSection.status),
                           qs(blockSection.error.value_or("")),
                           qs(blockSection.note)};

  const FindingApprovalSection approvalSection =
      findingApprovalSection(finding, host.trustUpdateError());
  const FindingApproval approval{
      approvalSection.approvable,
      qs(approvalSection.text),
      keyValueRows({{localize("程序"), approvalSection.program, true},
                    {localize("签名"), approvalSection.signature, false}}),
      approvalSection.pathOnlyWarning,
      qs(approvalSection.error.value_or("")),
      qs(approvalSection.note)};

  const FindingSheetTexts texts{
      localized("完成"),
      localized("判断依据"),
      localized("结构化证据"),
      localized("文件访问与连接只在时间和进程上相关，不能证明文件内容被上传。"),
      localized("处置建议"),
      localized("阻断联网"),
      localized("认可此行为"),
      localized("阻断该程序联网"),
      localized("已禁止联网"),
      localized("解除阻断"),
      localized("我认可此行为")};

  // Starts as true when the sheet has just opened, so the change of present_ is announced even if
  // each field still holds equal values from before.
  bool changed = !wasPresent;
  // Each call compares, stores and marks the change without emitting, so handlers of
  // contentChanged see the fields together after the last one is stored.
  auto set = [&changed](auto& field, auto value) {
    if (field == value) return;
    field = std::move(value);
    changed = true;
  };
  using P = FindingDetailPresenter;
  set(findingID_, qs(finding.id));
  assignAndNotify(this, header_, header, &P::headerChanged);
  set(summary_, qs(findingSummary(finding)));
  set(evidence_, std::move(evidence));
  set(evidenceNote_, qs(screens::evidenceNote(!activities.empty())));
  // Title, rows and cut note are replaced or kept as one group; updating a single one would let
  // the count disagree with the rows.
  if (!keepFlows) {
    set(flowsTitle_, qs(connections.title));
    // The row model is updated apart from `changed`, so new rows alone do not lead to
    // contentChanged.
    flows_.setRows(flowRows);
    set(cutNote_, qs(connections.cutNote.value_or("")));
  }
  set(filesTitle_, activities.empty() ? QString() : qs(fileActivityTitle(activities.size())));
  set(files_, std::move(files));
  set(recommendation_, qs(findingRecommendation(finding)));
  // Sent after the last use of `set`; a field added through that lambda below this point would
  // change without being announced.
  if (changed) emit contentChanged();
  assignAndNotify(this, block_, block, &P::blockChanged);
  assignAndNotify(this, approval_, approval, &P::approvalChanged);
  assignAndNotify(this, blockConfirmation_, confirmationVariant(findingBlockConfirmation()),
                  &P::blockConfirmationChanged);
  // For a finding without a trust subject these texts are all empty, matching an approval section
  // that is not approvable.
  assignAndNotify(this, approvalConfirmation_,
                  confirmationVariant(findingApprovalConfirmation(finding)),
                  &P::approvalConfirmationChanged);
  assignAndNotify(this, texts_, texts, &P::textsChanged);
}

// --- Alert banner ---

void FindingBannerPresenter::recompute() {
  // A reference into the host's state, used within this run and not kept.
  const std::optional<SecurityFinding>& finding = controller()->host().alertBanner();
  bool changed = false;
  // Works like the sheet's version, but `changed` starts as false: the appearance of the banner is
  // itself a field passed through `set`.
  auto set = [&changed](auto& field, auto value) {
    if (field == value) return;
    field = std::move(value);
    changed = true;
  };
  set(present_, finding.has_value());
  set(view_, localized("查看"));
  set(dismiss_, localized("关闭提醒"));
  // The last finding's texts stay while the banner slides away.
  if (finding) {
    // Skipped without a finding, so on dismissal present_ turns false while icon, swatch, headline
    // and subject keep their values.
    const QVariantMap level = levelVariant(finding->severity);
    const FindingBannerTexts texts = findingBanner(*finding);
    set(icon_, level["icon"].toString());
    set(swatch_, level["swatch"].toString());
    set(headline_, qs(texts.headline));
    set(subject_, qs(texts.subject));
  }
  // One signal covers the whole banner; a run that finds everything equal sends none.
  if (changed) emit contentChanged();
}

}  // namespace velk::app::screens
