#include "app/ui/theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

#include "app/ui/controls.h"

namespace velk::app::ui {

Theme::Theme(QObject* parent) : QObject(parent) {
  if (qGuiApp) {
    followPalette();
    qGuiApp->installEventFilter(this);
  }
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange && !fixed_) {
    followPalette();
  }
  return QObject::eventFilter(watched, event);
}

void Theme::followPalette() {
  // A dark window colour means a dark desktop theme.
  const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
  const Appearance next = dark ? Appearance::kDark : Appearance::kLight;
  if (next == appearance_) return;
  appearance_ = next;
  emit appearanceChanged();
}

void Theme::setDark(bool dark) {
  fixed_ = true;
  const Appearance next = dark ? Appearance::kDark : Appearance::kLight;
  if (next == appearance_) return;
  appearance_ = next;
  emit appearanceChanged();
}

QColor Theme::toQColor(const ResolvedColor& color) {
  return QColor::fromRgbF(static_cast<float>(color.red()), static_cast<float>(color.green()),
                          static_cast<float>(color.blue()), static_cast<float>(color.opacity));
}

QColor Theme::role(PaletteRole role) const { return toQColor(resolve(role, appearance_)); }

QColor Theme::named(const QString& name) const {
  const std::string key = name.toStdString();
  for (PaletteRole r : allPaletteRoles()) {
    if (roleName(r) == key) return role(r);
  }
  return Qt::transparent;
}

QColor Theme::swatchColor(const QString& swatch) const {
  const VelkSwatch* s = swatchNamed(swatch.toStdString());
  return s ? toQColor(s->color(appearance_)) : QColor(Qt::transparent);
}

QColor Theme::swatchTint(const QString& swatch) const {
  const VelkSwatch* s = swatchNamed(swatch.toStdString());
  return s ? toQColor(s->tint(appearance_)) : QColor(Qt::transparent);
}

// The interface font: DejaVu Sans for Latin text; fontconfig falls back to Noto Sans CJK for
// Chinese. Both come from Debian packages, so every machine draws the same glyphs.
QString Theme::fontFamily() { return QStringLiteral("DejaVu Sans"); }
QString Theme::monospaceFamily() { return QStringLiteral("DejaVu Sans Mono"); }

// The word mark asks for Georgia; Debian ships no Georgia, so a serif from its own packages
// stands in where the font is missing.
QString Theme::markFamily() {
  static const QString family = QFontDatabase::hasFamily(QStringLiteral("Georgia"))
                                    ? QStringLiteral("Georgia")
                                    : QStringLiteral("DejaVu Serif");
  return family;
}

QFont Theme::font(VelkFont which) {
  const VelkFontStyle style = fontStyle(which);
  QFont f(fontFamily());
  // One point of the type scale is one logical pixel, as on the platform it was drawn for.
  f.setPixelSize(style.pointSize);
  switch (style.weight) {
    case VelkFontStyle::Weight::kRegular:
      f.setWeight(QFont::Normal);
      break;
    case VelkFontStyle::Weight::kMedium:
      f.setWeight(QFont::Medium);
      break;
    case VelkFontStyle::Weight::kSemibold:
      f.setWeight(QFont::DemiBold);
      break;
    case VelkFontStyle::Weight::kBold:
      f.setWeight(QFont::Bold);
      break;
  }
  // DejaVu Sans draws every digit at the same advance, which gives the metric font its
  // monospaced digits without a font feature switch (Qt 6.4 has none).
  return f;
}

QColor Theme::markTop() { return toQColor({kMarkGradientTop, 1}); }
QColor Theme::markBottom() { return toQColor({kMarkGradientBottom, 1}); }
QColor Theme::markLetter() { return toQColor({kMarkLetter, 1}); }

}  // namespace velk::app::ui
