/*
 * Paints a named vector icon as a Qt Quick item. The name is looked up at paint time, its outline
 * is placed within the item's bounds and converted to a Qt path, and that path is filled or
 * stroked in the item's colour.
 */
#include "app/ui/icon_item.h"

#include <QPainter>
#include <QPen>

#include "app/ui/velk_icon.h"

namespace velk::app::ui {

QPainterPath toPainterPath(const VectorPath& path) {
  QPainterPath out;
  for (const PathElement& e : path.elements()) {
    switch (e.kind) {
      case PathElement::Kind::kMove:
        out.moveTo(e.to.x, e.to.y);
        break;
      case PathElement::Kind::kLine:
        out.lineTo(e.to.x, e.to.y);
        break;
      case PathElement::Kind::kCubic:
        out.cubicTo(e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.to.x, e.to.y);
        break;
      case PathElement::Kind::kClose:
        out.closeSubpath();
        break;
    }
  }
  return out;
}

IconPainter::IconPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void IconPainter::setIcon(const QString& icon) {
  // An equal value neither signals nor repaints, which also stops two properties bound to each
  // other from notifying endlessly.
  if (icon == icon_) return;
  icon_ = icon;
  emit iconChanged();
  update();
}

void IconPainter::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  update();
}

void IconPainter::paint(QPainter* painter) {
  const auto icon = iconFromRawValue(icon_.toStdString());
  if (!icon) return;
  // The shorter side sets the stroke: a 48 by 30 item gives 30 * 2 / 24, a pen 2.5 wide.
  const double side = std::min(width(), height());
  const QPainterPath path = toPainterPath(placedIconPath(*icon, 0, 0, width(), height()));
  painter->setRenderHint(QPainter::Antialiasing, true);
  if (isFilled(*icon)) {
    painter->fillPath(path, color_);
    return;
  }
  QPen pen(color_);
  pen.setWidthF(side * 2.0 / 24.0);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter->strokePath(path, pen);
}

}  // namespace velk::app::ui
