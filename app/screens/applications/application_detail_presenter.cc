/*
 * Supplies a detail pane with everything it shows about one program. recompute() compares the
 * application ID and the controller's refresh count with those of the last build; if either
 * differs, applicationDetail() reads the host and assembles a complete ApplicationDetail without
 * touching the presenter. The result is then handed over member by member to the properties and
 * list models, with `present` set last. Destination entries travel as data, and
 * destinationRowTexts() turns one of them into display texts.
 */
#include "app/screens/applications/application_detail_presenter.h"

#include <optional>
#include <string>
#include <vector>

#include "app/screens/applications/activity.h"
#include "app/screens/applications/applications.h"
#include "app/screens/applications/decisions.h"
#include "app/screens/applications/detail_lists.h"
#include "app/screens/connections/connection_table_model.h"
#include "app/screens/screen_variants.h"
#include "app/ui/badges.h"
#include "app/ui/flow_row.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::screens {

// Setting the same ID again does nothing, so it neither signals nor asks for an update. For a new
// ID the member is stored first, because signal handlers and recompute() read it from there.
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
  // Tells whether there is a path to block; `target` is an empty string when there is none.
  bool hasTarget = false;
  QString target;
  bool blocked = false;
  QString drops;
  StatusLine enforcement;
  QString blockError, trustError;
  bool approveButton = false;
  QString approvalText;
  bool pathOnlyWarning = false;
  QString blockMessage, approveMessage;
  QVariantList approved, statCards, metrics, bars, ticks;
  QString chartLabel;
  QVariantList identityRows, findings;
  QString emptyFindings;
  // Kept as entries with their flows, unlike the other lists, which are already converted to rows
  // of display values.
  std::vector<DestinationActivity> destinations;
  QString noDestinations;
  QVariantList recentFlows, files;
  QString locationNote;
};

// Returns nothing when no summary matches the ID, which recompute() takes as the program being
// gone. All time-dependent values use the one `now` passed in, so they describe the same moment.
std::optional<ApplicationDetail> applicationDetail(ScreensHost& host, const std::string& id,
                                                   Date now) {
  const services::ApplicationSummary* summary =
      selectedSummary(host.applicationSummaries(), std::optional<std::string>(id));
  if (!summary) return std::nullopt;
  // `app` refers into the summary and `summary` is a plain pointer, so both are meant for this
  // call only; the returned detail holds converted values instead.
  const ApplicationIdentity& app = summary->application;
  // The program's own flows come prepared: nothing here walks every flow.
  const std::shared_ptr<const std::vector<NetworkFlow>> own = host.applicationFlows(app);
  // `own` must stay in scope as long as `flows` is used: it shares ownership of the vector, and
  // `flows` is merely a reference into it.
  const std::vector<NetworkFlow>& flows = *own;
  const std::vector<SecurityFinding> findings = services::findingsFor(app, host.findings());
  const std::vector<FileActivity> activities =
      services::fileActivitiesFor(app, flows, host.fileActivities());
  // Needed only at the end, where each file row asks whether its activity is among these
  // correlations.
  const std::vector<FileNetworkCorrelation> correlations =
      services::fileNetworkCorrelationsFor(app, flows, host.fileNetworkCorrelations());
  const std::optional<RiskStanding> standing = summaryStanding(*summary);
  // The same path list serves both the choice of the block target and the selection of the
  // approved behaviors, so the two work from the same paths.
  const std::vector<std::string> paths = flowExecutablePaths(flows);

  ApplicationDetail detail;
  detail.name = qs(applicationDisplayName(app));
  detail.bundle = qs(bundleIdentifierText(app));
  detail.standing = qs(standingName(standing));
  detail.tint = swatchVariant(riskTint(standing));
  detail.signing = qs(title(app.signingStatus));

  // The decisions box.
  const std::optional<std::string> target = blockTargetPath(app, paths, findings);
  detail.hasTarget = target.has_value();
  detail.target = target ? qs(*target) : QString();
  // The host is asked only when there is a target; without one the program counts as not blocked.
  // This has to be set before the enforcement status below, which takes it as input.
  detail.blocked = target && host.isBlocked(*target);
  detail.drops =
      target ? qs(blockedAttemptsText(*target, host.blockedFlowReport(), host.blockedPrograms()))
             : QString();
  detail.enforcement = statusVariant(enforcementStatus(host.enforcementState(), detail.blocked));
  // No error becomes an empty string, so the pane sees one type whether or not the last update
  // failed.
  detail.blockError = qs(host.blockUpdateError().value_or(""));
  detail.trustError = qs(host.trustUpdateError().value_or(""));
  // The narrower list, derived from the findings and the trusted behaviors, feeds the path-only
  // warning and the confirmation message. approvalPart() below gets the full findings instead and
  // decides which part of the box is shown.
  const std::vector<SecurityFinding> approvable =
      approvableFindings(findings, host.trustedBehaviors());
  const ApprovalPart part = approvalPart(findings, host.trustedBehaviors());
  detail.approveButton = part == ApprovalPart::kApproveButton;
  // The text is filled for whichever part was chosen, including the one with the button, so
  // `approveButton` alone says whether to show the button.
  detail.approvalText = qs(approvalPartText(part));
  detail.pathOnlyWarning = needsPathOnlyWarning(approvable);
  detail.blockMessage = qs(blockConfirmationMessage(target));
  detail.approveMessage = qs(approvalConfirmationMessage(applicationDisplayName(app), approvable));
  for (const TrustedBehavior& behavior : approvedBehaviors(app, paths, host.trustedBehaviors())) {
    detail.approved.push_back(approvalRow(behavior));
  }

  for (const ApplicationStatCard& card : applicationStatCards(*summary)) {
    detail.statCards.push_back(QVariantMap{{"title", qs(card.title)},
                                           {"value", qs(card.value)},
                                           {"detail", qs(card.detail)},
                                           {"icon", iconName(card.icon)},
                                           {"swatch", swatchVariant(card.color)},
                                           {"swatchName", qs(ui::swatchName(card.color))}});
  }

  // The counters and the bars below share `now` and therefore the same left edge. The counters
  // have no right edge, so a flow stamped later than the current minute is counted here but
  // appears in no bar, and the totals can exceed the sum of the bars.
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
  const std::vector<double> heights = activityBarHeights(buckets);
  // activityBarHeights() returns one height per bucket in the same order, so a single index fits
  // both vectors.
  for (size_t i = 0; i < buckets.size(); ++i) {
    detail.bars.push_back(QVariantMap{{"height", heights[i]},
                                      {"active", activityBarIsActive(buckets[i])},
                                      {"help", qs(activityBarHelp(buckets[i]))}});
  }
  // There are four ticks for the thirty bars, so they form a list of their own and are not
  // attached to single bars.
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
  // Set whether or not there are findings; the list's own length tells if this text is needed.
  detail.emptyFindings = qs(emptyFindingsText(*summary));

  // The rows' texts are made as the list shows them (destinationRowTexts).
  detail.destinations = destinationActivities(flows);
  detail.noDestinations = qs(noDestinationsText());

  for (const NetworkFlow& flow : recentFlows(flows)) {
    QVariantMap row = ui::toVariant(ui::flowRow(flow, false));
    // Added after the conversion, so the row's "id" is the flow's own UUID whatever the converted
    // map contains.
    row["id"] = qs(uuidString(flow.id));
    detail.recentFlows.push_back(row);
  }
  // Stops at the end of the list or at the limit, whichever comes first, and keeps the order in
  // which the activities were selected.
  for (size_t i = 0; i < activities.size() && i < kFileActivityLimit; ++i) {
    const FileActivity& activity = activities[i];
    detail.files.push_back(QVariantMap{{"path", qs(activity.path)},
                                       {"icon", iconName(fileOperationIcon(activity.operation))},
                                       {"line", qs(fileActivityLine(activity))},
                                       {"correlated", isCorrelated(activity, correlations)}});
  }
  // An empty note means that none is to be shown; showsLocationNote() decides this from the
  // program's own flows.
  detail.locationNote = showsLocationNote(flows)
                            ? tableText("IP 位置来自内置的 ",
                                        "离线数据库（CC BY 4.0），在本机查询，仅用于近似归属判断。")
                            : QString();
  return detail;
}

}  // namespace

QVariantMap ApplicationDetailPresenter::destinationRowTexts(const DestinationActivity& entry) {
  const DestinationRowPresentation row = destinationRow(entry);
  const NetworkFlow* newest = newestFlow(entry);
  return QVariantMap{{"id", qs(entry.id())},
                     {"host", qs(row.host)},
                     {"address", qs(row.address)},
                     {"location", row.location ? qs(*row.location) : QString()},
                     // Without a connection the label is hidden, and empty.
                     {"context", ui::toVariant(newest ? ui::destinationContextLabel(*newest, false)
                                                      : ui::DestinationContextLabelPresentation{})},
                     {"hasContext", newest != nullptr},
                     {"port", qs(row.port)},
                     {"count", qs(row.count)},
                     {"rate", qs(row.rate)}};
}

void ApplicationDetailPresenter::recompute() {
  // Either half of the key forces a rebuild. With the same ID, going from refresh 7 to 8 rebuilds
  // once, and a second call at 8 returns at once. A change in the host's state is therefore picked
  // up here only when the count or the ID changes.
  std::pair<QString, uint64_t> key{applicationID_, controller()->refreshCount()};
  if (builtFor_ == key) return;
  // Stored before the lookup, so a program that is not found is remembered too and not searched
  // for again until the next refresh or another ID.
  builtFor_ = std::move(key);
  std::optional<ApplicationDetail> found =
      applicationDetail(controller()->host(), applicationID_.toStdString(), controller()->now());
  using P = ApplicationDetailPresenter;
  // Without the program only `present` changes: the pane keeps its last values while it goes.
  if (!found) {
    // The key has already been updated, so the old values stay until a later build finds a
    // program.
    assignAndNotify(this, present_, false, &P::presentChanged);
    return;
  }
  // A reference into `found`, whose members are moved out below; each is handed over once and must
  // not be read again afterwards.
  ApplicationDetail& detail = *found;
  // The values first, so a pane that appears with `present` reads them complete.
  assignAndNotify(this, name_, std::move(detail.name), &P::nameChanged);
  assignAndNotify(this, bundle_, std::move(detail.bundle), &P::bundleChanged);
  assignAndNotify(this, standing_, std::move(detail.standing), &P::standingChanged);
  assignAndNotify(this, tint_, std::move(detail.tint), &P::tintChanged);
  assignAndNotify(this, signing_, std::move(detail.signing), &P::signingChanged);
  // The members are assigned one after another, so a handler that runs on an early signal can
  // still see old values in those further down, such as `target` here.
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
  // Lists held in a model get their new rows through setRows(), while the cards, metrics, bars and
  // ticks are plain properties replaced as a whole.
  approved_.setRows(detail.approved);
  assignAndNotify(this, statCards_, std::move(detail.statCards), &P::statCardsChanged);
  assignAndNotify(this, metrics_, std::move(detail.metrics), &P::metricsChanged);
  assignAndNotify(this, bars_, std::move(detail.bars), &P::barsChanged);
  assignAndNotify(this, ticks_, std::move(detail.ticks), &P::ticksChanged);
  assignAndNotify(this, chartLabel_, std::move(detail.chartLabel), &P::chartLabelChanged);
  assignAndNotify(this, identityRows_, std::move(detail.identityRows), &P::identityRowsChanged);
  findings_.setRows(detail.findings);
  assignAndNotify(this, emptyFindings_, std::move(detail.emptyFindings), &P::emptyFindingsChanged);
  // The entries are moved in with all their flows, which avoids copying every connection a second
  // time after the grouping.
  destinations_.setEntries(std::move(detail.destinations));
  assignAndNotify(this, noDestinations_, std::move(detail.noDestinations),
                  &P::noDestinationsChanged);
  recentFlows_.setRows(detail.recentFlows);
  files_.setRows(detail.files);
  assignAndNotify(this, locationNote_, std::move(detail.locationNote), &P::locationNoteChanged);
  // Has to stay the last step: set earlier, it would let the pane appear with values of the
  // program shown before.
  assignAndNotify(this, present_, true, &P::presentChanged);
}

}  // namespace velk::app::screens
