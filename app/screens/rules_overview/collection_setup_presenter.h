#pragma once

// The collection set-up card's presenter.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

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
  RowListModel steps_{QStringLiteral("number"),
                      {"number", "badgeIcon", "badgeColor", "badgeFilled", "title", "titleSemibold",
                       "titleSecondary", "detail", "buttonTitle", "action"}};
  QString actionError_;
};

}  // namespace velk::app::screens
