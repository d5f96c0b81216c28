#pragma once

// One presenter per screen for QML: typed properties, each with its own change signal, read
// afresh from the dashboard state whenever it published something and announced only when
// their values changed, so a refresh re-evaluates just the bindings whose values moved. The
// screens create theirs; the controller stays the one way to the state and its operations.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/screens/destination_list_model.h"
#include "app/screens/row_list_model.h"
#include "app/screens/screens_controller.h"

namespace velk::app::screens {

// What every presenter shares: the controller it reads the state through, and a recompute
// whenever the controller says the state changed.
class ScreenPresenter : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)

 public:
  using QObject::QObject;

  ScreensController* controller() const { return controller_; }
  void setController(ScreensController* controller);
  // QML sees the controller as an object (the screens hand in the one the application made).
  QObject* controllerObject() const { return controller_; }
  void setControllerObject(QObject* controller) {
    setController(qobject_cast<ScreensController*>(controller));
  }

 signals:
  void controllerChanged();

 protected:
  // Recomputes every property from the state; nothing without a controller.
  void update() {
    if (controller_) recompute();
  }
  virtual void recompute() {}
  // Called once a new controller (or none) is set, before the first recompute.
  virtual void controllerSet() {}

 private:
  QPointer<ScreensController> controller_;
};

// The decisions screen: whether the filter enforces the block list, the blocked programs, the
// approved behaviours, the errors of the last changes, and the texts of the unblock
// confirmation for the program the user picked.
class DecisionsPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString confirmingPath READ confirmingPath WRITE setConfirmingPath NOTIFY
                 confirmingPathChanged)
  Q_PROPERTY(QVariantMap status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString blockError READ blockError NOTIFY blockErrorChanged)
  Q_PROPERTY(QString trustError READ trustError NOTIFY trustErrorChanged)
  Q_PROPERTY(QObject* blocked READ blockedObject CONSTANT)
  Q_PROPERTY(QObject* approvals READ approvalsObject CONSTANT)
  Q_PROPERTY(QString approvalsTitle READ approvalsTitle NOTIFY approvalsTitleChanged)
  Q_PROPERTY(QString unblockTitle READ unblockTitle NOTIFY unblockTitleChanged)
  Q_PROPERTY(QString unblockMessage READ unblockMessage NOTIFY unblockMessageChanged)

 public:
  explicit DecisionsPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  // The program whose unblock confirmation is open ("" for none).
  const QString& confirmingPath() const { return confirmingPath_; }
  void setConfirmingPath(const QString& value);
  // {text, icon, color} of the enforcement line
  const QVariantMap& status() const { return status_; }
  const QString& blockError() const { return blockError_; }
  const QString& trustError() const { return trustError_; }
  // {path, name, line, drops, divider} by path, in the state's order.
  RowListModel* blocked() { return &blocked_; }
  QObject* blockedObject() { return &blocked_; }
  // {id, name, title, path, line, divider} by id.
  RowListModel* approvals() { return &approvals_; }
  QObject* approvalsObject() { return &approvals_; }
  const QString& approvalsTitle() const { return approvalsTitle_; }
  // The unblock confirmation's texts for `confirmingPath`.
  const QString& unblockTitle() const { return unblockTitle_; }
  const QString& unblockMessage() const { return unblockMessage_; }

 signals:
  void confirmingPathChanged();
  void statusChanged();
  void blockErrorChanged();
  void trustErrorChanged();
  void approvalsTitleChanged();
  void unblockTitleChanged();
  void unblockMessageChanged();

 private:
  void recompute() override;

  QString confirmingPath_;
  QVariantMap status_;
  QString blockError_;
  QString trustError_;
  RowListModel blocked_{QStringLiteral("path")};
  RowListModel approvals_{QStringLiteral("id")};
  QString approvalsTitle_;
  QString unblockTitle_;
  QString unblockMessage_;
};

// The set-up card: where the start of collection stands, its control, the reason of a failed
// start, the four steps and why the last step action could not be done.
class CollectionSetupPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString icon READ icon NOTIFY iconChanged)
  Q_PROPERTY(QString color READ color NOTIFY colorChanged)
  Q_PROPERTY(QString title READ title NOTIFY titleChanged)
  Q_PROPERTY(QString trailing READ trailing NOTIFY trailingChanged)
  Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY buttonTitleChanged)
  Q_PROPERTY(QString reason READ reason NOTIFY reasonChanged)
  Q_PROPERTY(QObject* steps READ stepsObject CONSTANT)
  Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)

 public:
  explicit CollectionSetupPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  const QString& icon() const { return icon_; }
  // A palette role.
  const QString& color() const { return color_; }
  const QString& title() const { return title_; }
  // "nothing", "button" or "progress"
  const QString& trailing() const { return trailing_; }
  const QString& buttonTitle() const { return buttonTitle_; }
  const QString& reason() const { return reason_; }
  // {number, badgeIcon, badgeColor, badgeFilled, title, titleSemibold, titleSecondary, detail,
  // buttonTitle, action} by number.
  RowListModel* steps() { return &steps_; }
  QObject* stepsObject() { return &steps_; }
  // "" when the last step action was done.
  const QString& actionError() const { return actionError_; }

 signals:
  void iconChanged();
  void colorChanged();
  void titleChanged();
  void trailingChanged();
  void buttonTitleChanged();
  void reasonChanged();
  void actionErrorChanged();

 private:
  void recompute() override;

  QString icon_;
  QString color_;
  QString title_;
  QString trailing_;
  QString buttonTitle_;
  QString reason_;
  RowListModel steps_{QStringLiteral("number")};
  QString actionError_;
};

// The detail panel of one connection, looked up by id in all flows.
class ConnectionDetailPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString flowID READ flowID WRITE setFlowID NOTIFY flowIDChanged)
  Q_PROPERTY(bool present READ present NOTIFY presentChanged)
  Q_PROPERTY(QString direction READ direction NOTIFY directionChanged)
  Q_PROPERTY(QString name READ name NOTIFY nameChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool blocked READ blocked NOTIFY blockedChanged)
  Q_PROPERTY(QVariantList destinationRows READ destinationRows NOTIFY destinationRowsChanged)
  Q_PROPERTY(bool hasContext READ hasContext NOTIFY hasContextChanged)
  Q_PROPERTY(QVariantList contextLines READ contextLines NOTIFY contextLinesChanged)
  Q_PROPERTY(QVariantList trafficRows READ trafficRows NOTIFY trafficRowsChanged)
  Q_PROPERTY(QString findingID READ findingID NOTIFY findingIDChanged)
  Q_PROPERTY(QString viewInApplications READ viewInApplications NOTIFY viewInApplicationsChanged)

 public:
  explicit ConnectionDetailPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  const QString& flowID() const { return flowID_; }
  void setFlowID(const QString& value);
  // False while no flow has the id.
  bool present() const { return present_; }
  // "outbound" or "inbound"
  const QString& direction() const { return direction_; }
  const QString& name() const { return name_; }
  const QString& status() const { return status_; }
  bool blocked() const { return blocked_; }
  const QVariantList& destinationRows() const { return destinationRows_; }
  bool hasContext() const { return hasContext_; }
  // [{title, text}]
  const QVariantList& contextLines() const { return contextLines_; }
  const QVariantList& trafficRows() const { return trafficRows_; }
  // "" when no finding names the connection.
  const QString& findingID() const { return findingID_; }
  const QString& viewInApplications() const { return viewInApplications_; }

 signals:
  void flowIDChanged();
  void presentChanged();
  void directionChanged();
  void nameChanged();
  void statusChanged();
  void blockedChanged();
  void destinationRowsChanged();
  void hasContextChanged();
  void contextLinesChanged();
  void trafficRowsChanged();
  void findingIDChanged();
  void viewInApplicationsChanged();

 private:
  void recompute() override;

  QString flowID_;
  bool present_ = false;
  QString direction_;
  QString name_;
  QString status_;
  bool blocked_ = false;
  QVariantList destinationRows_;
  bool hasContext_ = false;
  QVariantList contextLines_;
  QVariantList trafficRows_;
  QString findingID_;
  QString viewInApplications_;
};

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
  Q_PROPERTY(QVariantMap enforcement READ enforcement NOTIFY enforcementChanged)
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
  const QVariantMap& enforcement() const { return enforcement_; }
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
  QVariantMap enforcement_;
  QString blockError_;
  QString trustError_;
  bool approveButton_ = false;
  QString approvalText_;
  bool pathOnlyWarning_ = false;
  QString blockMessage_;
  QString approveMessage_;
  RowListModel approved_{QStringLiteral("id")};
  QVariantList statCards_;
  QVariantList metrics_;
  QVariantList bars_;
  QVariantList ticks_;
  QString chartLabel_;
  QVariantList identityRows_;
  RowListModel findings_{QStringLiteral("id")};
  QString emptyFindings_;
  // Built row by row as the list shows them: a program may have thousands.
  static QVariantMap destinationRowTexts(const DestinationActivity& entry);
  DestinationListModel destinations_{
      &ApplicationDetailPresenter::destinationRowTexts,
      {"id", "host", "address", "location", "context", "hasContext", "port", "count", "rate"}};
  QString noDestinations_;
  RowListModel recentFlows_{QStringLiteral("id")};
  RowListModel files_{QStringLiteral("path")};
  QString locationNote_;
};

}  // namespace velk::app::screens
