/*
 * Copies the host's state into the members that QML reads as properties and into the two row
 * models. recompute() first builds figures, cards, risk rows, row choices, flow rows and warning
 * inputs as local values, using the pure functions of overview.h, then stores them member by
 * member with their change signals. The getters only return what the last pass stored, so nothing
 * is worked out when QML reads. It needs a controller to be set, because it takes the host from it
 * without a check.
 */
#include "app/screens/rules_overview/overview_presenter.h"

#include <string>
#include <vector>

#include "app/model/uuid.h"
#include "app/screens/rules_overview/overview.h"
#include "app/screens/screen_variants.h"
#include "app/services/application_summary.h"
#include "app/ui/badges.h"
#include "app/ui/flow_row.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::screens {
namespace {

// The values fill OverviewTexts by position. Its members are all QString, so a swapped pair still
// compiles and shows up only as a wrong text.
OverviewTexts overviewTexts() {
  return {localized("当前设备"),
          // The filter's name reads the same in both languages: the program's own name, as
          // the service manager and the journal show it.
          QStringLiteral("velk-network-filter"), localized("查看检测规则"),
          localized("在设置中查看本地数据与诊断"), localized("查看本地数据"), localized("最近风险"),
          localized("查看风险详情"), localized("最新连接"), localized("暂无连接"),
          localized("开始采集后，这里显示最新的网络连接。")};
}

}  // namespace

// The fixed texts are there before the first recompute.
OverviewPresenter::OverviewPresenter(QObject* parent)
    : ScreenPresenter(parent), texts_(overviewTexts()) {}

void OverviewPresenter::recompute() {
  const ScreensHost& host = controller()->host();
  const std::vector<NetworkFlow>& flows = host.flows();
  const std::vector<SecurityFinding>& findings = host.findings();

  OverviewFigures figures;
  figures.flows = flows.size();
  figures.storage = host.storageStatus();
  // The counts cover the whole lists, not the rows shown: with 40 findings the card says 40 while
  // the column holds at most 15.
  figures.activeApplications = activeApplications(host.applicationSummaries());
  figures.findings = findings.size();
  figures.highRiskFindings = services::highRiskFindingCount(findings);
  QVariantList cards;
  for (const StatCardPresentation& card : overviewStatCards(figures, host.rules())) {
    cards.push_back(QVariantMap{{"title", qs(card.title)},
                                {"value", qs(card.value)},
                                {"detail", qs(card.detail)},
                                {"icon", iconName(card.icon)},
                                {"swatch", qs(ui::swatchName(card.swatch))}});
  }

  // The keys must match the field names risks_ is constructed with in the header.
  QVariantList risks;
  for (const RiskRowPresentation& row : recentRiskRows(findings)) {
    risks.push_back(QVariantMap{{"id", qs(row.id)},
                                {"title", qs(row.title)},
                                {"subtitle", qs(row.subtitle)},
                                {"icon", iconName(row.icon)},
                                {"swatch", qs(ui::swatchName(row.swatch))},
                                {"level", qs(rawValue(row.severity))}});
  }
  // 7 findings give 7, 6, 5, 4. The counts never pass 15, so the narrowing to int loses nothing.
  QVariantList choices;
  for (const size_t rows : recentRiskChoices(findings.size())) {
    choices.push_back(static_cast<int>(rows));
  }
  const RiskEmptyState empty = recentRisksEmptyState(host.coreFailure(), host.monitoringStatus());

  QVariantList flowRows;
  // A view into the host's list, not a copy, so it is used up here before anything can change that
  // list.
  const std::span<const NetworkFlow> latest = latestFlows(flows);
  for (size_t i = 0; i < latest.size(); ++i) {
    QVariantMap row = ui::toVariant(ui::flowRow(latest[i], true));
    row["id"] = qs(uuidString(latest[i].id));
    // True for all rows but the last: with five flows, rows 0 to 3 get it and row 4 does not.
    row["divider"] = i + 1 < latest.size();
    flowRows.push_back(row);
  }

  OverviewWarningInputs inputs;
  inputs.storageLimitError = host.storageLimitError();
  inputs.storageLimitMB = host.storageLimit();
  inputs.storage = host.storageStatus();
  inputs.diagnostics = host.ingestDiagnostics();
  inputs.droppedFlowEvents = host.droppedFlowEvents();
  inputs.intakeLagMs = host.flowIntakeLagMs();
  inputs.intakeWaitingEvents = host.flowIntakeWaitingEvents();

  using P = OverviewPresenter;
  // Directly connected handlers run during these calls, so one that reads a later member still
  // sees the previous pass.
  assignAndNotify(this, showsSetup_, showsSetupChecklist(host.monitoringStatus()),
                  &P::showsSetupChanged);
  assignAndNotify(this, notice_, qs(collectionStoppedNotice(host.coreFailure())),
                  &P::noticeChanged);
  assignAndNotify(this, statCards_, std::move(cards), &P::statCardsChanged);
  assignAndNotify(this, missingNote_, qs(missingDataNote(host.coreCapabilities())),
                  &P::missingNoteChanged);
  const QString name = qs(host.device().name);
  const QString detail = qs(screens::deviceDetail(host.device()));
  // Name and detail share one signal, so both are stored before it goes out and a handler reads a
  // matching pair.
  if (name != deviceName_ || detail != deviceDetail_) {
    deviceName_ = name;
    deviceDetail_ = detail;
    emit deviceChanged();
  }
  assignAndNotify(this, warnings_, qs(overviewWarnings(inputs)), &P::warningsChanged);
  risks_.setRows(risks);
  assignAndNotify(this, riskChoices_, std::move(choices), &P::riskChoicesChanged);
  const int count = static_cast<int>(findings.size());
  // Zero rows stand for a choice that leaves findings out, which gives the link text whenever
  // there are findings. The link is compared as well as the count because a language change alters
  // only the text.
  const QString link = qs(allFindingsLink(0, findings.size()));
  if (count != findingCount_ || link != allFindings_) {
    findingCount_ = count;
    allFindings_ = link;
    emit findingCountChanged();
  }
  assignAndNotify(this, riskEmpty_,
                  EmptyStateView{iconName(empty.icon), qs(empty.title), qs(empty.detail)},
                  &P::riskEmptyChanged);
  flows_.setRows(flowRows);
  // Rebuilt on each pass, so a changed language reaches the fixed texts with the next one.
  assignAndNotify(this, texts_, overviewTexts(), &P::textsChanged);
}

}  // namespace velk::app::screens
