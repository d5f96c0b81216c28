#pragma once

// The transient state of the connections screen (search text, filter, selection), created by
// the screen when it is built, so it starts from its initial values whenever the dashboard
// shows the section again. It reads the dashboard state through the controller and recomputes
// its rows whenever it or its own state changes; the rows reach the table as differences.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/connections/connection_table_model.h"
#include "app/screens/connections/connections.h"
#include "app/screens/screen_presenter.h"

namespace velk::app::screens {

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
