#pragma once

// The transient state of the applications screen (search text, selection), created by the
// screen when it is built, so it starts from its initial values whenever the dashboard shows
// the section again. It reads the dashboard state through the controller and recomputes its
// rows whenever it or its own state changes; the rows reach the list view as differences.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/applications/application_list_model.h"
#include "app/screens/applications/applications.h"
#include "app/screens/screen_presenter.h"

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

}  // namespace velk::app::screens
