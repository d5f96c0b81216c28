#pragma once

// The transient state of the two screens that keep some (search text, filter, selection),
// created by each screen when it is built, so it starts from its initial values whenever the
// dashboard shows the section again. Both read the dashboard state through the controller and
// recompute their rows whenever it or their own state changes.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/applications.h"
#include "app/screens/connection_table_model.h"
#include "app/screens/connections.h"
#include "app/screens/screens_controller.h"

namespace velk::app::screens {

// The applications list: rows for the search text, the count, the empty state, and the
// selection rule that runs when the rows change.
class ApplicationsScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY rowsChanged)
  Q_PROPERTY(QVariant emptyState READ emptyStateValue NOTIFY rowsChanged)
  Q_PROPERTY(QString selectedID READ selectedID NOTIFY rowsChanged)
  Q_PROPERTY(QVariant placeholder READ placeholderValue NOTIFY rowsChanged)

 public:
  explicit ApplicationsScreenModel(QObject* parent = nullptr);

  ScreensController* controller() const { return controller_; }
  void setController(ScreensController* controller);
  // QML sees the controller as an object (the screens hand in the one the application made).
  QObject* controllerObject() const { return controller_; }
  void setControllerObject(QObject* controller) {
    setController(qobject_cast<ScreensController*>(controller));
  }
  QVariant emptyStateValue() const { return emptyState(); }
  QVariant placeholderValue() const { return placeholder(); }
  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  const QVariantList& rows() const { return rows_; }
  QString countText() const { return countText_; }
  // {title, detail} while there is no row, else empty.
  QVariantMap emptyState() const { return emptyState_; }
  // The selected program's id ("" for none).
  QString selectedID() const { return selectedID_; }
  // {title, detail} of the detail column without a selected program.
  QVariantMap placeholder() const;

  Q_INVOKABLE void select(const QString& applicationID);

 signals:
  void controllerChanged();
  void searchTextChanged();
  void rowsChanged();

 private:
  void redraw();

  QPointer<ScreensController> controller_;
  QString searchText_;
  ApplicationSelectionKeeper keeper_;
  QVariantList rows_;
  QString countText_;
  QVariantMap emptyState_;
  QString selectedID_;
};

// The connections screen: the lazily built table, filter, search, selection and count.
class ConnectionsScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY stateChanged)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY stateChanged)
  Q_PROPERTY(QVariantList filterOptions READ filterOptions NOTIFY rowsChanged)
  Q_PROPERTY(QObject* table READ tableObject CONSTANT)
  Q_PROPERTY(int rowCount READ rowCount NOTIFY rowsChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY rowsChanged)
  Q_PROPERTY(QVariant emptyState READ emptyStateValue NOTIFY rowsChanged)
  Q_PROPERTY(QVariant placeholder READ placeholderValue NOTIFY rowsChanged)
  Q_PROPERTY(QString selectedID READ selectedID NOTIFY rowsChanged)
  Q_PROPERTY(bool showsLocationNote READ showsLocationNote NOTIFY rowsChanged)

 public:
  explicit ConnectionsScreenModel(QObject* parent = nullptr);

  ScreensController* controller() const { return controller_; }
  void setController(ScreensController* controller);
  // QML sees the controller as an object (the screens hand in the one the application made).
  QObject* controllerObject() const { return controller_; }
  void setControllerObject(QObject* controller) {
    setController(qobject_cast<ScreensController*>(controller));
  }
  QVariant emptyStateValue() const { return emptyState(); }
  QVariant placeholderValue() const { return placeholder(); }
  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  // "all", "outbound", "inbound" or "risky".
  QString filter() const;
  void setFilter(const QString& filter);
  // [{value, title}] in segment order.
  QVariantList filterOptions() const;
  ConnectionTableModel* table() { return &table_; }
  QObject* tableObject() { return &table_; }
  int rowCount() const { return table_.count(); }
  QString countText() const;
  QVariantMap emptyState() const;
  QVariantMap placeholder() const;
  QString selectedID() const;
  bool showsLocationNote() const;

  Q_INVOKABLE void select(const QString& flowID);

 signals:
  void controllerChanged();
  void stateChanged();
  void rowsChanged();

 private:
  void snapshotChanged();
  void rowsMoved();

  QPointer<ScreensController> controller_;
  QString searchText_;
  ConnectionFilter filter_ = ConnectionFilter::kAll;
  ConnectionTableModel table_;
  ConnectionSelection selection_;
};

}  // namespace velk::app::screens
