#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>

#include "app/ui/svg_path.h"

namespace velk::app::ui {

// The Qt form of a parsed path.
QPainterPath toPainterPath(const VectorPath& path);

// Draws one icon of the set into its own square: stroked 2/24 of its size with round caps and
// joins, or filled for `play`. An unknown name draws nothing.
class IconPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(VelkIconPainter)
  Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit IconPainter(QQuickItem* parent = nullptr);

  QString icon() const { return icon_; }
  void setIcon(const QString& icon);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  void paint(QPainter* painter) override;

 signals:
  void iconChanged();
  void colorChanged();

 private:
  QString icon_;
  QColor color_{Qt::black};
};

}  // namespace velk::app::ui
