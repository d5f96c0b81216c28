/*
 * Turns dashboard state into the values and rows QML binds to, for decisions, collection set-up,
 * one connection and one program. The controller's changed signal, a new controller or a new
 * selection leads to update(), which calls recompute() while a controller is set. recompute()
 * reads the host, builds rows in locals, then passes values to assignAndNotify and rows to the
 * list models. Both detail presenters set present last and leave their other values alone when the
 * selection isn't found. The program pane skips the rebuild when neither its selection nor the
 * refresh count moved.
 */
#include "app/screens/screen_presenters.h"

#include <optional>
#include <string>
#include <vector>

#include "app/screens/activity.h"
#include "app/screens/applications.h"
#include "app/screens/collection_setup_checklist.h"
#include "app/screens/connection_table_model.h"
#include "app/screens/connections.h"
#include "app/screens/decisions.h"
#include "app/screens/detail_lists.h"
#include "app/screens/screen_variants.h"
#include "app/ui/badges.h"
#include "app/ui/flow_row.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::screens {

// Moves the presenter to another controller, or to none. Setting the same pointer again does
// nothing, so changed isn't connected twice. With null the hook and the signal still run, but
// update() stops at its guard and the properties keep their last values.
void ScreenPresenter::setController(ScreensController* controller) {
  if (controller_ == controller) return;
  // Drops all connections from the old controller to this object, including any a subclass made in
  // controllerSet(). Otherwise the old controller would go on triggering recomputes.
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  if (controller_)
    connect(controller_, &ScreensController::changed, this, &ScreenPresenter::update);
  controllerSet();
  emit controllerChanged();
  update();
}

// --- Decisions ---

void DecisionsPresenter::setConfirmingPath(const QString& value) {
  if (value == confirmingPath_) return;
  confirmingPath_ = value;
  // Announced before update(), so a handler of this signal still reads the title and message of
  // the previous path; those follow with their own signals.
  emit confirmingPathChanged();
  update();
}

void DecisionsPresenter::recompute() {
  ScreensHost& host = controller()->host();
  const auto& blocked = host.blockedPrograms();
  const auto& trusted = host.trustedBehaviors();
  QVariantList blockedRows;
  for (const BlockedProgram& program : blocked) {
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
    row["divider"] = dividerFollows(behavior, trusted);
    approvalRows.push_back(row);
  }
  QString title;
  QString message;
  if (!confirmingPath_.isEmpty()) {
    BlockedProgram program;
    // Only the path is filled in, so the title must not rest on other fields. The block list isn't
    // consulted, so the texts stay when a refresh has already removed the program.
    program.executablePath = confirmingPath_.toStdString();
    title = qs(unblockConfirmationTitle(program));
    message = qs(unblockConfirmationMessage());
  }
  using P = DecisionsPresenter;
  assignAndNotify(this, status_,
                  statusVariant(enforcementStatus(host.enforcementState(), !blocked.empty())),
                  &P::statusChanged);
  // No error becomes an empty string, so an earlier message is cleared once the host reports none.
  assignAndNotify(this, blockError_, qs(host.blockUpdateError().value_or("")),
                  &P::blockErrorChanged);
  assignAndNotify(this, trustError_, qs(host.trustUpdateError().value_or("")),
                  &P::trustErrorChanged);
  // The models are CONSTANT properties, so new rows go into the existing object and no signal of
  // this class announces them.
  blocked_.setRows(blockedRows);
  approvals_.setRows(approvalRows);
  assignAndNotify(this, approvalsTitle_, qs(approvalsGroupTitle(trusted.size())),
                  &P::approvalsTitleChanged);
  assignAndNotify(this, unblockTitle_, std::move(title), &P::unblockTitleChanged);
  assignAndNotify(this, unblockMessage_, std::move(message), &P::unblockMessageChanged);
}

// --- Collection set-up ---

void CollectionSetupPresenter::recompute() {
  ScreensHost& host = controller()->host();
  const SetupHeaderPresentation header = setupHeader(host.monitoringStatus());
  QString trailing;
  // Start and retry share one word because both show a button; its text comes separately from
  // header.buttonTitle. There is no default, so a new enumerator leaves trailing empty until it
  // gets a case.
  switch (header.trailing) {
    case SetupHeaderPresentation::Trailing::kNothing:
      trailing = QStringLiteral("nothing");
      break;
    case SetupHeaderPresentation::Trailing::kStartButton:
    case SetupHeaderPresentation::Trailing::kRetryButton:
      trailing = QStringLiteral("button");
      break;
    case SetupHeaderPresentation::Trailing::kProgress:
      trailing = QStringLiteral("progress");
      break;
  }
  QVariantList stepRows;
  const std::vector<CollectionSetupStep> model = host.setupSteps();
  for (const SetupStepPresentation& step : setupSteps(model)) {
    // Missing optional parts become empty strings, so each row has the same ten keys whether or
    // not the step has an icon, detail or button. The action is named only along with a button
    // title; without one it is empty, whatever step.action holds.
    stepRows.push_back(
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
  using P = CollectionSetupPresenter;
  assignAndNotify(this, icon_, iconName(header.icon), &P::iconChanged);
  // A header without a colour falls back to the palette role named text, so QML doesn't get an
  // empty role.
  assignAndNotify(this, color_, header.color ? roleVariant(*header.color) : QStringLiteral("text"),
                  &P::colorChanged);
  assignAndNotify(this, title_, qs(header.title), &P::titleChanged);
  assignAndNotify(this, trailing_, std::move(trailing), &P::trailingChanged);
  assignAndNotify(this, buttonTitle_, qs(header.buttonTitle), &P::buttonTitleChanged);
  assignAndNotify(this, reason_, qs(header.reason.value_or("")), &P::reasonChanged);
  steps_.setRows(stepRows);
  assignAndNotify(this, actionError_, qs(controller()->stepActionError()), &P::actionErrorChanged);
}

// --- Connection detail ---

void ConnectionDetailPresenter::setFlowID(const QString& value) {
  if (value == flowID_) return;
  flowID_ = value;
  emit flowIDChanged();
  update();
}

void ConnectionDetailPresenter::recompute() {
  ScreensHost& host = controller()->host();
  const NetworkFlow* flow = flowWithID(host.flows(), flowID_);
  using P = ConnectionDetailPresenter;
  // Without the flow only `present` changes: the panel keeps its last values while it goes.
  if (!flow) {
    assignAndNotify(this, present_, false, &P::presentChanged);
    return;
  }
  QVariantList lines;
  // Without a context lines stays empty and is still assigned below, so the lines of the flow
  // shown before don't linger.
  if (flow->destinationContext) {
    for (const auto& line : DestinationContextPresentation::detailLines(
             ui::transportText(flow->transportProtocol), flow->destination.port,
             *flow->destinationContext)) {
      lines.push_back(QVariantMap{{"title", qs(line.title)}, {"text", qs(line.text)}});
    }
  }
  const SecurityFinding* finding = relatedFinding(*flow, host.findings());
  // The values first, so a panel that appears with `present` reads them complete.
  assignAndNotify(this, direction_,
                  flow->direction == FlowDirection::kInbound ? QStringLiteral("inbound")
                                                             : QStringLiteral("outbound"),
                  &P::directionChanged);
  assignAndNotify(this, name_, qs(flow->application.name), &P::nameChanged);
  assignAndNotify(this, status_, qs(connectionStatusLine(*flow)), &P::statusChanged);
  // A flow whose program has no known path reads as not blocked: the block list is asked by path,
  // and the first test keeps an empty optional from being dereferenced.
  assignAndNotify(
      this, blocked_,
      flow->application.executablePath && host.isBlocked(*flow->application.executablePath),
      &P::blockedChanged);
  assignAndNotify(this, destinationRows_,
                  keyValueRows(connectionDestinationRows(*flow, host.locationDatabaseKind())),
                  &P::destinationRowsChanged);
  assignAndNotify(this, hasContext_, flow->destinationContext.has_value(), &P::hasContextChanged);
  assignAndNotify(this, contextLines_, std::move(lines), &P::contextLinesChanged);
  assignAndNotify(this, trafficRows_, keyValueRows(connectionTrafficRows(*flow)),
                  &P::trafficRowsChanged);
  assignAndNotify(this, findingID_, finding ? qs(finding->id) : QString(), &P::findingIDChanged);
  assignAndNotify(this, viewInApplications_, qs(viewInApplicationsText(*flow)),
                  &P::viewInApplicationsChanged);
  assignAndNotify(this, present_, true, &P::presentChanged);
}

// --- Application detail ---

void ApplicationDetailPresenter::setApplicationID(const QString& value) {
  if (value == applicationID_) return;
  applicationID_ = value;
  emit applicationIDChanged();
  update();
}

namespace {

// Everything the pane shows of one program, built in one pass over the state.
struct ApplicationDetail {
  QString name, bundle, standing, signing;
  QVariantMap tint;
  bool hasTarget = false;
  QString target;
  bool blocked = false;
  QString drops;
  QVariantMap enforcement;
  QString blockError, trustError;
  bool approveButton = false;
  QString approvalText;
  bool pathOnlyWarning = false;
  QString blockMessage, approveMessage;
  QVariantList approved, statCards, metrics, bars, ticks;
  QString chartLabel;
  QVariantList identityRows, findings;
  QString emptyFindings;
  // Raw entries, not finished rows; they go to the list model, which gets a row's texts from
  // destinationRowTexts().
  std::vector<DestinationActivity> destinations;
  QString noDestinations;
  QVariantList recentFlows, files;
  QString locationNote;
};

// Builds the whole detail, or gives nullopt when no summary has the id. It has no access to the
// presenter, so nothing is announced half built. now is passed in so that counters and chart rest
// on the same moment.
std::optional<ApplicationDetail> applicationDetail(ScreensHost& host, const std::string& id,
                                                   Date now) {
  const services::ApplicationSummary* summary =
      selectedSummary(host.applicationSummaries(), std::optional<std::string>(id));
  if (!summary) return std::nullopt;
  const ApplicationIdentity& app = summary->application;
  // The program's own flows come prepared: nothing here walks every flow.
  const std::shared_ptr<const std::vector<NetworkFlow>> own = host.applicationFlows(app);
  // The reference relies on own to keep the list alive, so own must stay in scope for as long as
  // flows is used.
  const std::vector<NetworkFlow>& flows = *own;
  const std::vector<SecurityFinding> findings = services::findingsFor(app, host.findings());
  const std::vector<FileActivity> activities =
      services::fileActivitiesFor(app, flows, host.fileActivities());
  const std::vector<FileNetworkCorrelation> correlations =
      services::fileNetworkCorrelationsFor(app, flows, host.fileNetworkCorrelations());
  const std::optional<RiskStanding> standing = summaryStanding(*summary);
  const std::vector<std::string> paths = flowExecutablePaths(flows);

  ApplicationDetail detail;
  detail.name = qs(app.name);
  detail.bundle = qs(bundleIdentifierText(app));
  detail.standing = qs(standingName(standing));
  detail.tint = swatchVariant(riskTint(standing));
  detail.signing = qs(signingText(app.signingStatus));

  // The decisions box.
  const std::optional<std::string> target = blockTargetPath(app, paths, findings);
  // The blocking values hang on this optional: without a target isBlocked() isn't asked, blocked
  // is false and drops stays empty.
  detail.hasTarget = target.has_value();
  detail.target = target ? qs(*target) : QString();
  detail.blocked = target && host.isBlocked(*target);
  detail.drops =
      target ? qs(blockedAttemptsText(*target, host.blockedFlowReport(), host.blockedPrograms()))
             : QString();
  // Follows this one program, so detail.blocked must be set first. The decisions screen passes
  // whether anything is blocked instead: with only program B blocked, the pane of A passes false
  // and that screen passes true.
  detail.enforcement = statusVariant(enforcementStatus(host.enforcementState(), detail.blocked));
  detail.blockError = qs(host.blockUpdateError().value_or(""));
  detail.trustError = qs(host.trustUpdateError().value_or(""));
  // The warning and the confirmation text are made from these findings alone, while approvalPart()
  // gets the program's whole list and chooses which part to show.
  const std::vector<SecurityFinding> approvable =
      approvableFindings(findings, host.trustedBehaviors());
  const ApprovalPart part = approvalPart(findings, host.trustedBehaviors());
  detail.approveButton = part == ApprovalPart::kApproveButton;
  detail.approvalText = qs(approvalPartText(part));
  detail.pathOnlyWarning = needsPathOnlyWarning(approvable);
  detail.blockMessage = qs(blockConfirmationMessage(target));
  detail.approveMessage = qs(approvalConfirmationMessage(app.name, approvable));
  for (const TrustedBehavior& behavior : approvedBehaviors(app, paths, host.trustedBehaviors())) {
    detail.approved.push_back(approvalRow(behavior));
  }

  for (const StatCardPresentation& card : applicationStatCards(*summary)) {
    detail.statCards.push_back(QVariantMap{{"title", qs(card.title)},
                                           {"value", qs(card.value)},
                                           {"detail", qs(card.detail)},
                                           {"icon", iconName(card.icon)},
                                           {"swatch", swatchVariant(card.color)},
                                           {"swatchName", qs(ui::swatchName(card.color))}});
  }

  const ActivityCounts counts = activityCounts(flows, now);
  detail.metrics = QVariantList{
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
  // heights runs parallel to buckets: the loop uses one index for both, so activityBarHeights()
  // must give a height for each bucket. With three buckets it reads heights[0] to heights[2]; with
  // none there are no bars.
  const std::vector<double> heights = activityBarHeights(buckets);
  for (size_t i = 0; i < buckets.size(); ++i) {
    detail.bars.push_back(QVariantMap{{"height", heights[i]},
                                      {"active", activityBarIsActive(buckets[i])},
                                      {"help", qs(activityBarHelp(buckets[i]))}});
  }
  for (const Date& tick : activityTickDates(buckets)) {
    detail.ticks.push_back(qs(activityTickLabel(tick)));
  }
  detail.chartLabel = qs(activityChartAccessibilityLabel(buckets));
  detail.identityRows = keyValueRows(applicationIdentityRows(*summary, flows));

  for (const SecurityFinding& finding : findings) {
    detail.findings.push_back(
        QVariantMap{{"id", qs(finding.id)},
                    {"title", qs(findingTitle(finding))},
                    {"summary", qs(findingSummary(finding))},
                    {"ruleID", qs(finding.ruleID)},
                    {"icon", iconName(severityIcon(finding.severity))},
                    {"swatch", swatchVariant(severitySwatch(finding.severity))}});
  }
  detail.emptyFindings = qs(emptyFindingsText(*summary));

  // The rows' texts are made as the list shows them (destinationRowTexts).
  detail.destinations = destinationActivities(flows);
  detail.noDestinations = qs(noDestinationsText());

  for (const NetworkFlow& flow : recentFlows(flows)) {
    QVariantMap row = ui::toVariant(ui::flowRow(flow, false));
    // Added to what flowRow() gives because recentFlows_ is keyed by id; it is the flow's UUID as
    // text.
    row["id"] = qs(uuidString(flow.id));
    detail.recentFlows.push_back(row);
  }
  // Stops at whichever ends first, the activities or the limit: were the limit 2, three activities
  // would give rows for indexes 0 and 1.
  for (size_t i = 0; i < activities.size() && i < kFileActivityLimit; ++i) {
    const FileActivity& activity = activities[i];
    detail.files.push_back(QVariantMap{{"path", qs(activity.path)},
                                       {"icon", iconName(fileOperationIcon(activity.operation))},
                                       {"line", qs(fileActivityLine(activity))},
                                       {"correlated", isCorrelated(activity, correlations)}});
  }
  // The note names the source of the IP locations and its licence, and calls them approximate; it
  // stays empty when showsLocationNote() says no.
  detail.locationNote = showsLocationNote(flows)
                            ? tableText("IP 位置来自内置的 ",
                                        "离线数据库（CC BY 4.0），在本机查询，仅用于近似归属判断。")
                            : QString();
  return detail;
}

}  // namespace

// Makes one destination's row on demand for destinations_, which is constructed with this
// function. It is static and works from the entry alone, whichever program is selected. Its keys
// must match the names given to destinations_ in the header, so a key added here needs adding
// there.
QVariantMap ApplicationDetailPresenter::destinationRowTexts(const DestinationActivity& entry) {
  const DestinationRowPresentation row = destinationRow(entry);
  // Null when the entry has no newest flow; context is then an empty map and hasContext false, so
  // QML can test the flag before reading the map.
  const NetworkFlow* newest = newestFlow(entry);
  return QVariantMap{{"id", qs(entry.id())},
                     {"host", qs(row.host)},
                     {"address", qs(row.address)},
                     {"location", row.location ? qs(*row.location) : QString()},
                     {"context", newest ? ui::toVariant(ui::destinationContextLabel(*newest, false))
                                        : QVariantMap()},
                     {"hasContext", newest != nullptr},
                     {"port", qs(row.port)},
                     {"count", qs(row.count)},
                     {"rate", qs(row.rate)}};
}

void ApplicationDetailPresenter::recompute() {
  // The id and the refresh count together say what the values were built from. With id a built at
  // count 7, another update at the same pair returns at once; choosing b, or reaching count 8,
  // builds again. Time alone doesn't change the key, so the chart moves on with the next refresh
  // or selection.
  std::pair<QString, uint64_t> key{applicationID_, controller()->refreshCount()};
  if (builtFor_ == key) return;
  // Stored before the build, so a program that isn't found is remembered too and isn't looked up
  // again under the same key. A signal handler below that leads back here also stops at the check
  // above.
  builtFor_ = std::move(key);
  std::optional<ApplicationDetail> found =
      applicationDetail(controller()->host(), applicationID_.toStdString(), controller()->now());
  using P = ApplicationDetailPresenter;
  // Without the program only `present` changes: the pane keeps its last values while it goes.
  if (!found) {
    assignAndNotify(this, present_, false, &P::presentChanged);
    return;
  }
  // Strings, maps and most lists are moved out below, so a field mustn't be read again after its
  // own line.
  ApplicationDetail& detail = *found;
  // The values first, so a pane that appears with `present` reads them complete.
  assignAndNotify(this, name_, std::move(detail.name), &P::nameChanged);
  assignAndNotify(this, bundle_, std::move(detail.bundle), &P::bundleChanged);
  assignAndNotify(this, standing_, std::move(detail.standing), &P::standingChanged);
  assignAndNotify(this, tint_, std::move(detail.tint), &P::tintChanged);
  assignAndNotify(this, signing_, std::move(detail.signing), &P::signingChanged);
  assignAndNotify(this, hasTarget_, detail.hasTarget, &P::hasTargetChanged);
  assignAndNotify(this, target_, std::move(detail.target), &P::targetChanged);
  assignAndNotify(this, blocked_, detail.blocked, &P::blockedChanged);
  assignAndNotify(this, drops_, std::move(detail.drops), &P::dropsChanged);
  assignAndNotify(this, enforcement_, std::move(detail.enforcement), &P::enforcementChanged);
  assignAndNotify(this, blockError_, std::move(detail.blockError), &P::blockErrorChanged);
  assignAndNotify(this, trustError_, std::move(detail.trustError), &P::trustErrorChanged);
  assignAndNotify(this, approveButton_, detail.approveButton, &P::approveButtonChanged);
  assignAndNotify(this, approvalText_, std::move(detail.approvalText), &P::approvalTextChanged);
  assignAndNotify(this, pathOnlyWarning_, detail.pathOnlyWarning, &P::pathOnlyWarningChanged);
  assignAndNotify(this, blockMessage_, std::move(detail.blockMessage), &P::blockMessageChanged);
  assignAndNotify(this, approveMessage_, std::move(detail.approveMessage),
                  &P::approveMessageChanged);
  approved_.setRows(detail.approved);
  assignAndNotify(this, statCards_, std::move(detail.statCards), &P::statCardsChanged);
  assignAndNotify(this, metrics_, std::move(detail.metrics), &P::metricsChanged);
  assignAndNotify(this, bars_, std::move(detail.bars), &P::barsChanged);
  assignAndNotify(this, ticks_, std::move(detail.ticks), &P::ticksChanged);
  assignAndNotify(this, chartLabel_, std::move(detail.chartLabel), &P::chartLabelChanged);
  assignAndNotify(this, identityRows_, std::move(detail.identityRows), &P::identityRowsChanged);
  findings_.setRows(detail.findings);
  assignAndNotify(this, emptyFindings_, std::move(detail.emptyFindings), &P::emptyFindingsChanged);
  // Hands over the entries without their texts, so the cost of making a row falls on the rows
  // shown and not on each refresh.
  destinations_.setEntries(std::move(detail.destinations));
  assignAndNotify(this, noDestinations_, std::move(detail.noDestinations),
                  &P::noDestinationsChanged);
  recentFlows_.setRows(detail.recentFlows);
  files_.setRows(detail.files);
  assignAndNotify(this, locationNote_, std::move(detail.locationNote), &P::locationNoteChanged);
  // Already true when one program replaces another, so no present signal goes out then and the
  // pane follows the value signals above.
  assignAndNotify(this, present_, true, &P::presentChanged);
}

}  // namespace velk::app::screens
