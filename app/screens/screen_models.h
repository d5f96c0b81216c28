#pragma once

// The transient state of the two screens that keep some (search text, filter, selection),
// created by each screen when it is built, so it starts from its initial values whenever the
// dashboard shows the section again. Both read the dashboard state through the controller and
// recompute their rows whenever it or their own state changes; the rows reach the list views
// as differences.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/application_list_model.h"
#include "app/screens/applications.h"
#include "app/screens/connection_table_model.h"
#include "app/screens/connections.h"
#include "app/screens/screen_presenters.h"
#include "app/screens/screens_controller.h"

namespace velk::app::screens {

// The applications list: rows for the search text, the count, the empty state, and the
// selection rule that runs when the rows change.
class ApplicationsScreenModel : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
  Q_PROPERTY(int rowCount READ rowCount NOTIFY rowCountChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY countTextChanged)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY emptyTitleChanged)
  Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY emptyDetailChanged)
  Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectedIDChanged)
  Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY placeholderTitleChanged)
  Q_PROPERTY(QString placeholderDetail READ placeholderDetail NOTIFY placeholderDetailChanged)

 public:
  explicit ApplicationsScreenModel(QObject* parent = nullptr);

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  ApplicationListModel* rows() { return &rows_; }
  QObject* rowsObject() { return &rows_; }
  int rowCount() const { return rows_.count(); }
  QString countText() const { return countText_; }
  // The empty state's texts while there is no row, else empty.
  QString emptyTitle() const { return emptyTitle_; }
  QString emptyDetail() const { return emptyDetail_; }
  // The selected program's id ("" for none).
  QString selectedID() const { return selectedID_; }
  // The detail column's texts without a selected program.
  QString placeholderTitle() const { return placeholderTitle_; }
  QString placeholderDetail() const { return placeholderDetail_; }

  Q_INVOKABLE void select(const QString& applicationID);

 signals:
  void searchTextChanged();
  void rowCountChanged();
  void countTextChanged();
  void emptyTitleChanged();
  void emptyDetailChanged();
  void selectedIDChanged();
  void placeholderTitleChanged();
  void placeholderDetailChanged();

 private:
  void recompute() override { redraw(); }
  void redraw();

  QString searchText_;
  ApplicationSelectionKeeper keeper_;
  ApplicationListModel rows_;
  QString countText_;
  QString emptyTitle_;
  QString emptyDetail_;
  QString selectedID_;
  QString placeholderTitle_;
  QString placeholderDetail_;
};

// The connections screen: the lazily built table, filter, search, selection, count, and the
// table's column widths for its width.
class ConnectionsScreenModel : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
  Q_PROPERTY(QVariantList filterOptions READ filterOptions NOTIFY filterOptionsChanged)
  Q_PROPERTY(QObject* table READ tableObject CONSTANT)
  Q_PROPERTY(int rowCount READ rowCount NOTIFY rowCountChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY countTextChanged)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY emptyTitleChanged)
  Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY emptyDetailChanged)
  Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY placeholderTitleChanged)
  Q_PROPERTY(QString placeholderDetail READ placeholderDetail NOTIFY placeholderDetailChanged)
  Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectedIDChanged)
  Q_PROPERTY(bool showsLocationNote READ showsLocationNote NOTIFY showsLocationNoteChanged)
  Q_PROPERTY(double tableWidth READ tableWidth WRITE setTableWidth NOTIFY tableWidthChanged)
  Q_PROPERTY(double applicationWidth READ applicationWidth NOTIFY tableWidthChanged)
  Q_PROPERTY(double destinationWidth READ destinationWidth NOTIFY tableWidthChanged)
  Q_PROPERTY(double protocolWidth READ protocolWidth CONSTANT)
  Q_PROPERTY(double trafficWidth READ trafficWidth CONSTANT)
  Q_PROPERTY(double timeWidth READ timeWidth CONSTANT)

 public:
  explicit ConnectionsScreenModel(QObject* parent = nullptr);

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  // "all", "outbound", "inbound" or "risky".
  QString filter() const;
  void setFilter(const QString& filter);
  // [{value, title}] in segment order.
  const QVariantList& filterOptions() const { return filterOptions_; }
  ConnectionTableModel* table() { return &table_; }
  QObject* tableObject() { return &table_; }
  int rowCount() const { return table_.count(); }
  QString countText() const { return countText_; }
  // The empty state's texts while there is no row, else empty.
  QString emptyTitle() const { return emptyTitle_; }
  QString emptyDetail() const { return emptyDetail_; }
  // The detail column's texts without a selected connection.
  QString placeholderTitle() const { return placeholderTitle_; }
  QString placeholderDetail() const { return placeholderDetail_; }
  QString selectedID() const { return selectedID_; }
  // Read afresh: the state's databases may have changed since the last publication.
  bool showsLocationNote() const;
  double tableWidth() const { return tableWidth_; }
  void setTableWidth(double width);
  double applicationWidth() const { return columns_.application; }
  double destinationWidth() const { return columns_.destination; }
  double protocolWidth() const { return kProtocolColumnWidth; }
  double trafficWidth() const { return kTrafficColumnWidth; }
  double timeWidth() const { return kTimeColumnWidth; }

  Q_INVOKABLE void select(const QString& flowID);

 signals:
  void searchTextChanged();
  void filterChanged();
  void filterOptionsChanged();
  void rowCountChanged();
  void countTextChanged();
  void emptyTitleChanged();
  void emptyDetailChanged();
  void placeholderTitleChanged();
  void placeholderDetailChanged();
  void selectedIDChanged();
  void showsLocationNoteChanged();
  void tableWidthChanged();

 private:
  void controllerSet() override;
  void recompute() override { snapshotChanged(); }
  void snapshotChanged();
  void rowsMoved();
  // Recomputes the texts and marks that follow the rows, the selection and the state.
  void updateTexts();

  QString searchText_;
  ConnectionFilter filter_ = ConnectionFilter::kAll;
  ConnectionTableModel table_;
  ConnectionSelection selection_;
  QVariantList filterOptions_;
  int rowCount_ = 0;
  QString countText_;
  QString emptyTitle_;
  QString emptyDetail_;
  QString placeholderTitle_;
  QString placeholderDetail_;
  QString selectedID_;
  bool showsLocationNote_ = false;
  double tableWidth_ = 0;
  ConnectionColumns columns_ = connectionColumns(0);
};

}  // namespace velk::app::screens
