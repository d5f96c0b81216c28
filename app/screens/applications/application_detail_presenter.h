#pragma once

// The application detail pane's presenter.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/screens/applications/destination_list_model.h"
#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

// The detail pane of one program, with the current time as "now": header, decisions,
// counters, the last 30 minutes, identity, risk reasons, destinations, newest connections and
// related file activity.
class ApplicationDetailPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(
      QString applicationID READ applicationID WRITE setApplicationID NOTIFY applicationIDChanged)
  Q_PROPERTY(bool present READ present NOTIFY presentChanged)
  Q_PROPERTY(QString name READ name NOTIFY nameChanged)
  Q_PROPERTY(QString bundle READ bundle NOTIFY bundleChanged)
  Q_PROPERTY(QString standing READ standing NOTIFY standingChanged)
  Q_PROPERTY(QVariant tint READ tint NOTIFY tintChanged)
  Q_PROPERTY(QString signing READ signing NOTIFY signingChanged)
  Q_PROPERTY(bool hasTarget READ hasTarget NOTIFY hasTargetChanged)
  Q_PROPERTY(QString target READ target NOTIFY targetChanged)
  Q_PROPERTY(bool blocked READ blocked NOTIFY blockedChanged)
  Q_PROPERTY(QString drops READ drops NOTIFY dropsChanged)
  Q_PROPERTY(velk::app::screens::StatusLine enforcement READ enforcement NOTIFY enforcementChanged)
  Q_PROPERTY(QString blockError READ blockError NOTIFY blockErrorChanged)
  Q_PROPERTY(QString trustError READ trustError NOTIFY trustErrorChanged)
  Q_PROPERTY(bool approveButton READ approveButton NOTIFY approveButtonChanged)
  Q_PROPERTY(QString approvalText READ approvalText NOTIFY approvalTextChanged)
  Q_PROPERTY(bool pathOnlyWarning READ pathOnlyWarning NOTIFY pathOnlyWarningChanged)
  Q_PROPERTY(QString blockMessage READ blockMessage NOTIFY blockMessageChanged)
  Q_PROPERTY(QString approveMessage READ approveMessage NOTIFY approveMessageChanged)
  Q_PROPERTY(QObject* approved READ approvedObject CONSTANT)
  Q_PROPERTY(QVariantList statCards READ statCards NOTIFY statCardsChanged)
  Q_PROPERTY(QVariantList metrics READ metrics NOTIFY metricsChanged)
  Q_PROPERTY(QVariantList bars READ bars NOTIFY barsChanged)
  Q_PROPERTY(QVariantList ticks READ ticks NOTIFY ticksChanged)
  Q_PROPERTY(QString chartLabel READ chartLabel NOTIFY chartLabelChanged)
  Q_PROPERTY(QVariantList identityRows READ identityRows NOTIFY identityRowsChanged)
  Q_PROPERTY(QObject* findings READ findingsObject CONSTANT)
  Q_PROPERTY(QString emptyFindings READ emptyFindings NOTIFY emptyFindingsChanged)
  Q_PROPERTY(QObject* destinations READ destinationsObject CONSTANT)
  Q_PROPERTY(QString noDestinations READ noDestinations NOTIFY noDestinationsChanged)
  Q_PROPERTY(QObject* recentFlows READ recentFlowsObject CONSTANT)
  Q_PROPERTY(QObject* files READ filesObject CONSTANT)
  Q_PROPERTY(QString locationNote READ locationNote NOTIFY locationNoteChanged)

 public:
  explicit ApplicationDetailPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  const QString& applicationID() const { return applicationID_; }
  void setApplicationID(const QString& value);
  // False while no summary has the id.
  bool present() const { return present_; }
  const QString& name() const { return name_; }
  const QString& bundle() const { return bundle_; }
  const QString& standing() const { return standing_; }
  // {light, dark}
  QVariant tint() const { return tint_; }
  const QString& signing() const { return signing_; }
  // The decisions box: the block target, if any, and its state.
  bool hasTarget() const { return hasTarget_; }
  const QString& target() const { return target_; }
  bool blocked() const { return blocked_; }
  const QString& drops() const { return drops_; }
  const StatusLine& enforcement() const { return enforcement_; }
  const QString& blockError() const { return blockError_; }
  const QString& trustError() const { return trustError_; }
  bool approveButton() const { return approveButton_; }
  const QString& approvalText() const { return approvalText_; }
  bool pathOnlyWarning() const { return pathOnlyWarning_; }
  const QString& blockMessage() const { return blockMessage_; }
  const QString& approveMessage() const { return approveMessage_; }
  // {id, name, title, path, line} by id.
  RowListModel* approved() { return &approved_; }
  QObject* approvedObject() { return &approved_; }
  const QVariantList& statCards() const { return statCards_; }
  const QVariantList& metrics() const { return metrics_; }
  const QVariantList& bars() const { return bars_; }
  const QVariantList& ticks() const { return ticks_; }
  const QString& chartLabel() const { return chartLabel_; }
  const QVariantList& identityRows() const { return identityRows_; }
  // {id, title, summary, ruleID, icon, swatch} by id.
  RowListModel* findings() { return &findings_; }
  QObject* findingsObject() { return &findings_; }
  const QString& emptyFindings() const { return emptyFindings_; }
  // {id, host, address, location, context, hasContext, port, count, rate} by id.
  DestinationListModel* destinations() { return &destinations_; }
  QObject* destinationsObject() { return &destinations_; }
  const QString& noDestinations() const { return noDestinations_; }
  // The newest connections' rows, by flow id.
  RowListModel* recentFlows() { return &recentFlows_; }
  QObject* recentFlowsObject() { return &recentFlows_; }
  // {path, icon, line, correlated} by path.
  RowListModel* files() { return &files_; }
  QObject* filesObject() { return &files_; }
  // "" when no flow has a located destination.
  const QString& locationNote() const { return locationNote_; }

 signals:
  void applicationIDChanged();
  void presentChanged();
  void nameChanged();
  void bundleChanged();
  void standingChanged();
  void tintChanged();
  void signingChanged();
  void hasTargetChanged();
  void targetChanged();
  void blockedChanged();
  void dropsChanged();
  void enforcementChanged();
  void blockErrorChanged();
  void trustErrorChanged();
  void approveButtonChanged();
  void approvalTextChanged();
  void pathOnlyWarningChanged();
  void blockMessageChanged();
  void approveMessageChanged();
  void statCardsChanged();
  void metricsChanged();
  void barsChanged();
  void ticksChanged();
  void chartLabelChanged();
  void identityRowsChanged();
  void emptyFindingsChanged();
  void noDestinationsChanged();
  void locationNoteChanged();

 private:
  void recompute() override;

  QString applicationID_;
  // The program and the controller's announcement the values were last built for: a click
  // changes the selection within an announcement that reaches this presenter too, and a
  // program with thousands of connections is costly to build twice.
  std::optional<std::pair<QString, uint64_t>> builtFor_;
  bool present_ = false;
  QString name_;
  QString bundle_;
  QString standing_;
  QVariantMap tint_;
  QString signing_;
  bool hasTarget_ = false;
  QString target_;
  bool blocked_ = false;
  QString drops_;
  StatusLine enforcement_;
  QString blockError_;
  QString trustError_;
  bool approveButton_ = false;
  QString approvalText_;
  bool pathOnlyWarning_ = false;
  QString blockMessage_;
  QString approveMessage_;
  RowListModel approved_{QStringLiteral("id"), approvalRowFields(false)};
  QVariantList statCards_;
  QVariantList metrics_;
  QVariantList bars_;
  QVariantList ticks_;
  QString chartLabel_;
  QVariantList identityRows_;
  RowListModel findings_{QStringLiteral("id"),
                         {"id", "title", "summary", "ruleID", "icon", "swatch"}};
  QString emptyFindings_;
  // Built row by row as the list shows them: a program may have thousands.
  static QVariantMap destinationRowTexts(const DestinationActivity& entry);
  DestinationListModel destinations_{
      &ApplicationDetailPresenter::destinationRowTexts,
      {"id", "host", "address", "location", "context", "hasContext", "port", "count", "rate"}};
  QString noDestinations_;
  RowListModel recentFlows_{QStringLiteral("id"), flowRowFields(false)};
  RowListModel files_{QStringLiteral("path"), {"path", "icon", "line", "correlated"}};
  QString locationNote_;
};

}  // namespace velk::app::screens
