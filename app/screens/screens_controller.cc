#include "app/screens/screens_controller.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/model/localization.h"
#include "app/model/text_table.h"
#include "app/screens/activity.h"
#include "app/screens/applications.h"
#include "app/screens/collection_setup_checklist.h"
#include "app/screens/connection_table_model.h"
#include "app/screens/decisions.h"
#include "app/screens/detail_lists.h"
#include "app/screens/screen_variants.h"
#include "app/services/desktop_folder.h"
#include "app/ui/badges.h"
#include "app/ui/flow_row.h"
#include "app/ui/ui_presenter.h"
#include "platform/bundle/bundle.h"

namespace velk::app::screens {
namespace {

QString localized(std::string_view chinese) { return qs(localize(chinese)); }

// A row of the built-in text table found by how it begins and ends: the rows that name the
// location provider carry the build's provider setting in the middle.
QString tableText(std::string_view prefix, std::string_view suffix) {
  for (const TextPair& pair : textTablePairs()) {
    const std::string_view zh = pair.chinese;
    if (zh.starts_with(prefix) && zh.ends_with(suffix)) return localized(zh);
  }
  return {};
}

// What a block does depends on how the filter enforces it, which its reports say: with kernel
// hooks only new connections are refused (the table's own text); by destroying sockets at each
// poll, established ones are closed too. Until the filter says, both ways are described.
QString blockedFooter(const std::optional<BlockedFlowReport>& report) {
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

Date systemNow() {
  using namespace std::chrono;
  return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

QVariantMap statusVariant(const EnforcementStatusPresentation& status) {
  return {{"text", qs(status.text)},
          {"icon", iconName(status.icon)},
          {"color", roleVariant(status.color)}};
}

QString standingVariant(const std::optional<RiskStanding>& standing) {
  return qs(standingName(standing));
}

QVariantMap approvalRow(const TrustedBehavior& behavior) {
  return {{"id", qs(behavior.id())},
          {"name", qs(programNameFromPath(behavior.subject.executablePath))},
          {"title", qs(behavior.ruleTitle)},
          {"path", qs(behavior.subject.executablePath)},
          {"line", qs(approvalLineText(behavior))}};
}

const NetworkFlow* flowWithID(const std::vector<NetworkFlow>& flows, const QString& id) {
  const std::optional<Uuid> uuid = parseUuid(id.toStdString());
  if (!uuid) return nullptr;
  for (const NetworkFlow& flow : flows) {
    if (flow.id == *uuid) return &flow;
  }
  return nullptr;
}

QString stepActionName(SetupStepAction action) {
  switch (action) {
    case SetupStepAction::kNone:
      return {};
    case SetupStepAction::kShowInFileBrowser:
      return QStringLiteral("showInFileBrowser");
    case SetupStepAction::kCopyStartCommand:
      return QStringLiteral("copyStartCommand");
  }
  return {};
}

// The desktop's ways: the folder holding the running program in the file browser, and the
// command that starts the network filter service on the clipboard: the systemd unit for an
// installed Velk, the run command in a checkout.
std::optional<std::string> runOnDesktop(SetupStepAction action) {
  if (action == SetupStepAction::kShowInFileBrowser) {
    return services::showContainingFolder(QCoreApplication::applicationFilePath().toStdString(),
                                          services::systemDesktopFolderWays());
  }
  if (action == SetupStepAction::kCopyStartCommand) {
    const std::optional<std::filesystem::path> exe = platform::own_executable();
    const bool installed =
        exe && platform::is_installed_executable(*exe, platform::install_prefix());
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(
          installed ? QStringLiteral("sudo systemctl enable --now velk-network-filter.service")
                    : QStringLiteral("sudo scripts/run"));
    }
  }
  return std::nullopt;
}

}  // namespace

ScreensController::ScreensController(ScreensHost& host, QObject* parent)
    : QObject(parent), host_(host), clock_(systemNow), stepActions_(runOnDesktop) {}

void ScreensController::stateChanged() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        pending_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void ScreensController::refresh() {
  ++revision_;
  emit changed();
}

QVariantMap ScreensController::labels() const {
  return {
      // Applications.
      {"filterApps", localized("筛选应用")},
      {"actions", localized("处置")},
      {"noExecutable", localized("没有识别到这个应用的可执行文件，因此不能阻断。")},
      {"blockProgram", localized("阻断该程序联网")},
      {"networkBlocked", localized("已禁止联网")},
      {"unblock", localized("解除阻断")},
      {"approve", localized("我认可此行为")},
      {"decisionsNote", localized("这里的阻断和认可都会列在“我的决定”中，可随时撤销。")},
      {"blockTitle", localized("禁止这个程序联网？")},
      {"blockConfirm", localized("阻断联网")},
      {"approveTitle", localized("认可这个程序的这些行为？")},
      {"approveConfirm", localized("认可")},
      {"cancel", localized("取消")},
      {"recentActivity", localized("最近 30 分钟网络活动")},
      {"identity", localized("应用身份")},
      {"riskReasons", localized("风险原因")},
      {"viewRisk", localized("查看风险详情")},
      {"destinations", localized("目标与连接频率")},
      {"recentConnections", localized("最近连接")},
      {"fileActivity", localized("相关文件活动")},
      {"networkCorrelation", localized("网络关联")},
      {"correlationHelp", localized("同一进程实例和时间窗口匹配；不代表已确认该文件被发送。")},
      {"outbound", localized("出站")},
      {"inbound", localized("入站")},
      // Connections.
      {"searchConnections", localized("搜索应用、域名或 IP")},
      {"columnApp", localized("应用")},
      {"columnDestination", localized("目的地")},
      {"columnProtocol", localized("协议 · 状态")},
      {"columnTraffic", localized("上传 / 下载")},
      {"columnTime", localized("时间")},
      {"connectionsLocationNote",
       tableText("IP 位置由内置的 ", "离线数据库在本机查询，不发送 IP；位置为近似值。")},
      {"destination", localized("目的地")},
      {"whatIsThis", localized("这个地址和端口是什么")},
      {"noExplanation", localized("Velk Core 没有给出这个地址和端口的说明。")},
      {"traffic", localized("流量")},
      {"trafficNote", localized("只记录字节数，不记录网络内容。")},
      {"viewRelatedRisk", localized("查看相关风险")},
      {"blockedNote", localized("这个程序已被阻断，新连接会被网络过滤器拦截。")},
      // Decisions.
      {"blockedPrograms", localized("已阻断的程序")},
      {"blockedFooter", blockedFooter(host_.blockedFlowReport())},
      {"noBlocked", localized("没有被阻断的程序。可在风险详情或应用详情中手动阻断，或在“检测规则”中"
                              "为规则开启自动阻断。")},
      {"approvalsFooter",
       localized("认可后，这条规则对这个程序的发现不再提醒，但仍会计数。撤销后，仍然存在的"
                 "发现会重新出现。认可不影响联网阻断。")},
      {"noApprovals", localized("没有认可过的行为。可在风险详情或应用详情中认可。")},
      {"revoke", localized("撤销认可")},
  };
}

// --- Applications ---

QVariantMap ScreensController::applicationDetail(const QString& applicationID) const {
  const auto& summaries = host_.applicationSummaries();
  const services::ApplicationSummary* summary =
      selectedSummary(summaries, std::optional<std::string>(applicationID.toStdString()));
  if (!summary) return {};
  const ApplicationIdentity& app = summary->application;
  const std::vector<NetworkFlow> flows = services::flowsFor(app, host_.flows());
  const std::vector<SecurityFinding> findings = services::findingsFor(app, host_.findings());
  const std::vector<FileActivity> activities =
      services::fileActivitiesFor(app, host_.flows(), host_.fileActivities());
  const std::vector<FileNetworkCorrelation> correlations =
      services::fileNetworkCorrelationsFor(app, host_.flows(), host_.fileNetworkCorrelations());
  const Date now = clock_();
  const std::optional<RiskStanding> standing = summaryStanding(*summary);
  const std::vector<std::string> paths = flowExecutablePaths(flows);

  QVariantMap detail;
  detail["id"] = qs(summary->id());
  detail["name"] = qs(app.name);
  detail["bundle"] = qs(bundleIdentifierText(app));
  detail["standing"] = standingVariant(standing);
  detail["tint"] = swatchVariant(riskTint(standing));
  detail["signing"] = qs(signingText(app.signingStatus));

  // The decisions box.
  QVariantMap box;
  const std::optional<std::string> target = blockTargetPath(app, paths, findings);
  box["hasTarget"] = target.has_value();
  box["target"] = target ? qs(*target) : QString();
  const bool blocked = target && host_.isBlocked(*target);
  box["blocked"] = blocked;
  box["drops"] = target ? qs(blockedAttemptsText(*target, host_.blockedFlowReport())) : QString();
  box["enforcement"] = statusVariant(enforcementStatus(host_.enforcementState(), blocked));
  box["blockError"] = host_.blockUpdateError() ? qs(*host_.blockUpdateError()) : QString();
  box["trustError"] = host_.trustUpdateError() ? qs(*host_.trustUpdateError()) : QString();
  const std::vector<SecurityFinding> approvable =
      approvableFindings(findings, host_.trustedBehaviors());
  const ApprovalPart part = approvalPart(findings, host_.trustedBehaviors());
  box["approveButton"] = part == ApprovalPart::kApproveButton;
  box["approvalText"] = qs(approvalPartText(part));
  box["pathOnlyWarning"] = needsPathOnlyWarning(approvable);
  box["blockMessage"] = qs(blockConfirmationMessage(target));
  box["approveMessage"] = qs(approvalConfirmationMessage(app.name, approvable));
  QVariantList approved;
  for (const TrustedBehavior& behavior : approvedBehaviors(app, paths, host_.trustedBehaviors())) {
    approved.push_back(approvalRow(behavior));
  }
  box["approved"] = approved;
  detail["decisions"] = box;

  QVariantList cards;
  for (const StatCardPresentation& card : applicationStatCards(*summary)) {
    cards.push_back(QVariantMap{{"title", qs(card.title)},
                                {"value", qs(card.value)},
                                {"detail", qs(card.detail)},
                                {"icon", iconName(card.icon)},
                                {"swatch", swatchVariant(card.color)},
                                {"swatchName", qs(ui::swatchName(card.color))}});
  }
  detail["statCards"] = cards;

  const ActivityCounts counts = activityCounts(flows, now);
  detail["metrics"] = QVariantList{
      QVariantMap{{"label", QStringLiteral("TCP")},
                  {"value", QString::number(counts.tcp)},
                  {"swatch", swatchVariant(ui::VelkSwatch::blue)}},
      QVariantMap{{"label", QStringLiteral("UDP")},
                  {"value", QString::number(counts.udp)},
                  {"swatch", swatchVariant(ui::VelkSwatch{0x30B0C7, 0x40C8E0})}},
      QVariantMap{{"label", localized("出站")},
                  {"value", QString::number(counts.outbound)},
                  {"swatch", swatchVariant(ui::VelkSwatch::orange)}},
      QVariantMap{{"label", localized("入站")},
                  {"value", QString::number(counts.inbound)},
                  {"swatch", swatchVariant(ui::VelkSwatch::green)}},
  };
  const std::vector<ApplicationActivityBucket> buckets = activityBuckets(flows, now);
  const std::vector<double> heights = activityBarHeights(buckets);
  QVariantList bars;
  for (size_t i = 0; i < buckets.size(); ++i) {
    bars.push_back(QVariantMap{{"height", heights[i]},
                               {"active", activityBarIsActive(buckets[i])},
                               {"help", qs(activityBarHelp(buckets[i]))}});
  }
  detail["bars"] = bars;
  QVariantList ticks;
  for (const Date& tick : activityTickDates(buckets)) ticks.push_back(qs(activityTickLabel(tick)));
  detail["ticks"] = ticks;
  detail["chartLabel"] = qs(activityChartAccessibilityLabel(buckets));
  detail["identityRows"] = keyValueRows(applicationIdentityRows(*summary, flows));

  QVariantList findingRows;
  for (const SecurityFinding& finding : findings) {
    findingRows.push_back(QVariantMap{{"id", qs(finding.id)},
                                      {"title", qs(finding.title)},
                                      {"summary", qs(finding.summary)},
                                      {"ruleID", qs(finding.ruleID)},
                                      {"icon", iconName(severityIcon(finding.severity))},
                                      {"swatch", swatchVariant(severitySwatch(finding.severity))}});
  }
  detail["findings"] = findingRows;
  detail["emptyFindings"] = qs(emptyFindingsText(*summary));

  QVariantList destinations;
  for (const DestinationActivity& entry : destinationActivities(flows)) {
    const DestinationRowPresentation row = destinationRow(entry);
    const NetworkFlow* newest = newestFlow(entry);
    destinations.push_back(
        QVariantMap{{"id", qs(entry.id())},
                    {"host", qs(row.host)},
                    {"address", qs(row.address)},
                    {"location", row.location ? qs(*row.location) : QString()},
                    {"context", newest ? ui::toVariant(ui::destinationContextLabel(*newest, false))
                                       : QVariantMap()},
                    {"hasContext", newest != nullptr},
                    {"port", qs(row.port)},
                    {"count", qs(row.count)},
                    {"rate", qs(row.rate)}});
  }
  detail["destinations"] = destinations;
  detail["noDestinations"] = qs(noDestinationsText());

  QVariantList recent;
  for (const NetworkFlow& flow : recentFlows(flows)) {
    recent.push_back(ui::toVariant(ui::flowRow(flow, false)));
  }
  detail["recentFlows"] = recent;

  QVariantList files;
  for (size_t i = 0; i < activities.size() && i < kFileActivityLimit; ++i) {
    const FileActivity& activity = activities[i];
    files.push_back(QVariantMap{{"path", qs(activity.path)},
                                {"icon", iconName(fileOperationIcon(activity.operation))},
                                {"line", qs(fileActivityLine(activity))},
                                {"correlated", isCorrelated(activity, correlations)}});
  }
  detail["files"] = files;
  detail["locationNote"] =
      showsLocationNote(flows)
          ? tableText("IP 位置来自内置的 ",
                      "离线数据库（CC BY 4.0），在本机查询，仅用于近似归属判断。")
          : QString();
  return detail;
}

void ScreensController::selectApplication(const QString& applicationID) {
  host_.setSelectedApplicationID(applicationID.toStdString());
}

void ScreensController::blockApplication(const QString& applicationID) {
  const services::ApplicationSummary* summary = selectedSummary(
      host_.applicationSummaries(), std::optional<std::string>(applicationID.toStdString()));
  if (!summary) return;
  const std::vector<NetworkFlow> flows = services::flowsFor(summary->application, host_.flows());
  const std::vector<SecurityFinding> findings =
      services::findingsFor(summary->application, host_.findings());
  const std::optional<std::string> target =
      blockTargetPath(summary->application, flowExecutablePaths(flows), findings);
  if (!target) return;
  host_.setBlocked(*target, true, std::nullopt);
}

void ScreensController::unblockPath(const QString& executablePath) {
  host_.setBlocked(executablePath.toStdString(), false, std::nullopt);
}

void ScreensController::approveApplication(const QString& applicationID) {
  const services::ApplicationSummary* summary = selectedSummary(
      host_.applicationSummaries(), std::optional<std::string>(applicationID.toStdString()));
  if (!summary) return;
  const std::vector<SecurityFinding> findings =
      services::findingsFor(summary->application, host_.findings());
  host_.trustFindings(approvableFindings(findings, host_.trustedBehaviors()));
}

void ScreensController::revokeApproval(const QString& behaviorID) {
  const std::string id = behaviorID.toStdString();
  for (const TrustedBehavior& behavior : host_.trustedBehaviors()) {
    if (behavior.id() == id) {
      // Copies: the call may replace the list the reference points into.
      const std::string rule = behavior.ruleID;
      const TrustSubject subject = behavior.subject;
      host_.setTrust(rule, subject, false);
      return;
    }
  }
}

void ScreensController::openFinding(const QString& findingID) {
  host_.setPresentedFindingID(findingID.toStdString());
}

// --- Connections ---

QVariantMap ScreensController::connectionDetail(const QString& flowID) const {
  const NetworkFlow* flow = flowWithID(host_.flows(), flowID);
  if (!flow) return {};
  QVariantMap detail;
  detail["id"] = flowID;
  detail["direction"] = flow->direction == FlowDirection::kInbound ? QStringLiteral("inbound")
                                                                   : QStringLiteral("outbound");
  detail["name"] = qs(flow->application.name);
  detail["status"] = qs(connectionStatusLine(*flow));
  detail["blocked"] =
      flow->application.executablePath && host_.isBlocked(*flow->application.executablePath);
  detail["destinationRows"] =
      keyValueRows(connectionDestinationRows(*flow, host_.locationDatabase()));
  QVariantList lines;
  if (flow->destinationContext) {
    for (const auto& line : DestinationContextPresentation::detailLines(
             ui::transportText(flow->transportProtocol), flow->destination.port,
             *flow->destinationContext)) {
      lines.push_back(QVariantMap{{"title", qs(line.title)}, {"text", qs(line.text)}});
    }
  }
  detail["hasContext"] = flow->destinationContext.has_value();
  detail["contextLines"] = lines;
  detail["trafficRows"] = keyValueRows(connectionTrafficRows(*flow));
  const SecurityFinding* finding = relatedFinding(*flow, host_.findings());
  detail["findingID"] = finding ? qs(finding->id) : QString();
  detail["viewInApplications"] = qs(viewInApplicationsText(*flow));
  return detail;
}

void ScreensController::viewInApplications(const QString& flowID) {
  const NetworkFlow* flow = flowWithID(host_.flows(), flowID);
  if (!flow) return;
  const std::string id = flow->application.id();
  host_.setSelectedApplicationID(id);
  host_.setSelectedSection(ui::DashboardSection::kApplications);
}

QVariantMap ScreensController::connectionColumns(double tableWidth) const {
  const ConnectionColumns columns = screens::connectionColumns(tableWidth);
  return {{"application", columns.application},
          {"destination", columns.destination},
          {"protocol", kProtocolColumnWidth},
          {"traffic", kTrafficColumnWidth},
          {"time", kTimeColumnWidth}};
}

// --- Decisions ---

QVariantMap ScreensController::decisions() const {
  const auto& blocked = host_.blockedPrograms();
  const auto& trusted = host_.trustedBehaviors();
  QVariantMap screen;
  screen["status"] = statusVariant(enforcementStatus(host_.enforcementState(), !blocked.empty()));
  screen["blockError"] = host_.blockUpdateError() ? qs(*host_.blockUpdateError()) : QString();
  screen["trustError"] = host_.trustUpdateError() ? qs(*host_.trustUpdateError()) : QString();
  QVariantList blockedRows;
  for (const BlockedProgram& program : blocked) {
    blockedRows.push_back(QVariantMap{
        {"path", qs(program.executablePath)},
        {"name", qs(programNameFromPath(program.executablePath))},
        {"line", qs(blockLineText(program))},
        {"drops", qs(blockedAttemptsText(program.executablePath, host_.blockedFlowReport()))},
        {"divider", dividerFollows(program, blocked)}});
  }
  screen["blocked"] = blockedRows;
  QVariantList approvals;
  for (const TrustedBehavior& behavior : trusted) {
    QVariantMap row = approvalRow(behavior);
    row["divider"] = dividerFollows(behavior, trusted);
    approvals.push_back(row);
  }
  screen["approvals"] = approvals;
  screen["approvalsTitle"] = qs(approvalsGroupTitle(trusted.size()));
  return screen;
}

QVariantMap ScreensController::unblockConfirmation(const QString& executablePath) const {
  BlockedProgram program;
  program.executablePath = executablePath.toStdString();
  return {{"title", qs(unblockConfirmationTitle(program))},
          {"message", qs(unblockConfirmationMessage())}};
}

// --- Collection set-up ---

QVariantMap ScreensController::collectionSetup() const {
  const SetupHeaderPresentation header = setupHeader(host_.monitoringStatus());
  QVariantMap card;
  card["icon"] = iconName(header.icon);
  card["color"] = header.color ? roleVariant(*header.color) : QStringLiteral("text");
  card["title"] = qs(header.title);
  switch (header.trailing) {
    case SetupHeaderPresentation::Trailing::kNothing:
      card["trailing"] = QStringLiteral("nothing");
      break;
    case SetupHeaderPresentation::Trailing::kStartButton:
    case SetupHeaderPresentation::Trailing::kRetryButton:
      card["trailing"] = QStringLiteral("button");
      break;
    case SetupHeaderPresentation::Trailing::kProgress:
      card["trailing"] = QStringLiteral("progress");
      break;
  }
  card["buttonTitle"] = qs(header.buttonTitle);
  card["reason"] = header.reason ? qs(*header.reason) : QString();
  QVariantList steps;
  const std::vector<CollectionSetupStep> model = host_.setupSteps();
  for (const SetupStepPresentation& step : setupSteps(model)) {
    steps.push_back(
        QVariantMap{{"number", qs(step.number)},
                    {"badgeIcon", step.badgeIcon ? iconName(*step.badgeIcon) : QString()},
                    {"badgeColor", roleVariant(step.badgeColor)},
                    {"badgeFilled", step.badgeFilled},
                    {"title", qs(step.title)},
                    {"titleSemibold", step.titleSemibold},
                    {"titleSecondary", step.titleSecondary},
                    {"detail", step.detail ? qs(*step.detail) : QString()},
                    {"buttonTitle", step.buttonTitle ? qs(*step.buttonTitle) : QString()},
                    {"action", step.buttonTitle ? stepActionName(step.action) : QString()}});
  }
  card["steps"] = steps;
  // Why the last step action could not be done ("" when it was).
  card["actionError"] = qs(stepActionError_);
  return card;
}

void ScreensController::startCollection() { host_.startMonitoring(); }

void ScreensController::runStepAction(const QString& action) {
  for (SetupStepAction candidate :
       {SetupStepAction::kShowInFileBrowser, SetupStepAction::kCopyStartCommand}) {
    if (stepActionName(candidate) == action) {
      std::optional<std::string> error = stepActions_ ? stepActions_(candidate) : std::nullopt;
      stepActionError_ = error.value_or(std::string());
      refresh();
      return;
    }
  }
}

}  // namespace velk::app::screens
