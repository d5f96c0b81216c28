/*
 * Exposes one connection to QML as read-only values around a single writable id. QML sets the
 * controller and flowID; recompute fills the members, and each property's notify signal tells
 * bindings to read again. The getters only return stored values, so they stay cheap however often
 * a binding evaluates.
 */
#pragma once

// The connection detail panel's presenter.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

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
  // Accepts an id that matches no flow: it is stored all the same, and present then tells whether
  // it was found.
  void setFlowID(const QString& value);
  // False while no flow has the id.
  bool present() const { return present_; }
  // "outbound" or "inbound"
  const QString& direction() const { return direction_; }
  const QString& name() const { return name_; }
  const QString& status() const { return status_; }
  // Also false when the flow has no executable path, as there is then nothing to look up.
  bool blocked() const { return blocked_; }
  const QVariantList& destinationRows() const { return destinationRows_; }
  // Follows the flow's context itself rather than the number of lines, so the two are separate
  // properties.
  bool hasContext() const { return hasContext_; }
  // [{title, text}]
  const QVariantList& contextLines() const { return contextLines_; }
  const QVariantList& trafficRows() const { return trafficRows_; }
  // "" when no finding names the connection.
  const QString& findingID() const { return findingID_; }
  const QString& viewInApplications() const { return viewInApplications_; }

 signals:
  // Fires for a new id, before the other values have been brought up to date by that change.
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
  // The one place that writes the values below, apart from flowID_, which belongs to the setter.
  void recompute() override;

  // Kept when the flow disappears, so a later recompute can find it again under the same id.
  QString flowID_;
  // Starts false, so the panel counts as absent until a lookup succeeds.
  bool present_ = false;
  // Empty until the first flow is found. Like the other values below, it keeps the last flow's
  // content while present_ is false, so a reader must check present_ before taking it as current.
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

}  // namespace velk::app::screens
