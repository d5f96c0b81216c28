/*
 * Supplies QML with colours and fonts: palette roles and swatches are resolved against one piece
 * of state, the current appearance, at the moment they are read. The desktop palette and setDark()
 * are the two ways that state changes, and both announce it through a single signal that every
 * appearance-dependent property names as its NOTIFY. Fonts, family names and the mark colours do
 * not depend on the appearance, so their properties are CONSTANT and QML may read them once.
 */
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include "app/ui/palette.h"

namespace velk::app::ui {

// The palette, swatches and type scale for QML, in the appearance in force. It follows the
// desktop: the application palette's window colour decides light or dark (Qt 6.4 has no
// colour-scheme hint), again whenever the palette changes. Setting `dark` fixes the
// appearance instead. Either way every binding recolours at once; nothing is rebuilt.
class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
  Q_PROPERTY(QColor text READ text NOTIFY appearanceChanged)
  Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY appearanceChanged)
  Q_PROPERTY(QColor tertiaryText READ tertiaryText NOTIFY appearanceChanged)
  Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor sidebarBackground READ sidebarBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor cardBackground READ cardBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor separator READ separator NOTIFY appearanceChanged)
  Q_PROPERTY(QColor controlBorder READ controlBorder NOTIFY appearanceChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
  Q_PROPERTY(QColor accentTint READ accentTint NOTIFY appearanceChanged)
  Q_PROPERTY(QColor green READ green NOTIFY appearanceChanged)
  Q_PROPERTY(QColor orange READ orange NOTIFY appearanceChanged)
  Q_PROPERTY(QColor red READ red NOTIFY appearanceChanged)
  Q_PROPERTY(QColor teal READ teal NOTIFY appearanceChanged)
  Q_PROPERTY(QFont body READ body CONSTANT)
  Q_PROPERTY(QFont bodyStrong READ bodyStrong CONSTANT)
  Q_PROPERTY(QFont caption READ caption CONSTANT)
  Q_PROPERTY(QFont captionStrong READ captionStrong CONSTANT)
  Q_PROPERTY(QFont small READ small CONSTANT)
  Q_PROPERTY(QFont heading READ heading CONSTANT)
  Q_PROPERTY(QFont title READ title CONSTANT)
  Q_PROPERTY(QFont metric READ metric CONSTANT)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
  Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)
  Q_PROPERTY(QString markFamily READ markFamily CONSTANT)
  Q_PROPERTY(QColor markTop READ markTop CONSTANT)
  Q_PROPERTY(QColor markBottom READ markBottom CONSTANT)
  Q_PROPERTY(QColor markLetter READ markLetter CONSTANT)

 public:
  // With an application object present, this reads the palette first and then installs itself as
  // that object's event filter, so the first colour read already suits the desktop. Without one it
  // stays light and follows nothing.
  explicit Theme(QObject* parent = nullptr);

  bool dark() const { return appearance_ == Appearance::kDark; }
  // Stops following the desktop even when the appearance stays the same: setDark(false) on a light
  // theme emits nothing, yet later palette changes are ignored.
  void setDark(bool dark);
  Appearance appearance() const { return appearance_; }

  QColor role(PaletteRole role) const;

  // Follows the desktop's palette changes unless the appearance was fixed.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // These getters look the colour up on every call and cache nothing. A new one needs a Q_PROPERTY
  // with NOTIFY appearanceChanged, or QML keeps showing the old colour after a switch.
  QColor text() const { return role(PaletteRole::kText); }
  QColor secondaryText() const { return role(PaletteRole::kSecondaryText); }
  QColor tertiaryText() const { return role(PaletteRole::kTertiaryText); }
  QColor windowBackground() const { return role(PaletteRole::kWindowBackground); }
  QColor sidebarBackground() const { return role(PaletteRole::kSidebarBackground); }
  QColor cardBackground() const { return role(PaletteRole::kCardBackground); }
  QColor controlBackground() const { return role(PaletteRole::kControlBackground); }
  QColor separator() const { return role(PaletteRole::kSeparator); }
  QColor controlBorder() const { return role(PaletteRole::kControlBorder); }
  QColor accent() const { return role(PaletteRole::kAccent); }
  QColor accentTint() const { return role(PaletteRole::kAccentTint); }
  QColor green() const { return role(PaletteRole::kGreen); }
  QColor orange() const { return role(PaletteRole::kOrange); }
  QColor red() const { return role(PaletteRole::kRed); }
  QColor teal() const { return role(PaletteRole::kTeal); }

  // A palette entry by its QML name ("secondaryText"); transparent for an unknown name.
  Q_INVOKABLE QColor named(const QString& role) const;
  // A named swatch ("blue", "orange", ...) opaque, and as its tint; transparent when unknown.
  Q_INVOKABLE QColor swatchColor(const QString& swatch) const;
  // An invokable has no NOTIFY of its own, so a binding runs it again only when a property it also
  // reads, such as `dark`, changes.
  Q_INVOKABLE QColor swatchTint(const QString& swatch) const;

  // Sets the style's size in pixels, not points, so the screen's DPI does not scale it a second
  // time.
  static QFont font(VelkFont font);
  QFont body() const { return font(VelkFont::kBody); }
  QFont bodyStrong() const { return font(VelkFont::kBodyStrong); }
  QFont caption() const { return font(VelkFont::kCaption); }
  QFont captionStrong() const { return font(VelkFont::kCaptionStrong); }
  QFont small() const { return font(VelkFont::kSmall); }
  QFont heading() const { return font(VelkFont::kHeading); }
  QFont title() const { return font(VelkFont::kTitle); }
  QFont metric() const { return font(VelkFont::kMetric); }
  static QString fontFamily();
  static QString monospaceFamily();
  // The font database is asked on the first call only; that answer then holds for the whole
  // process.
  static QString markFamily();

  // Channels are fractions from 0 to 1, and opacity becomes alpha, so 1 is opaque.
  static QColor toQColor(const ResolvedColor& color);
  static QColor markTop();
  static QColor markBottom();
  static QColor markLetter();

 signals:
  // Emitted after the new appearance is stored, so a slot that reads a colour gets the new one.
  void appearanceChanged();

 private:
  // Lightness 127 counts as dark and 128 as light. It does not look at `fixed_` itself, so a
  // caller must do that first, as eventFilter() does.
  void followPalette();

  Appearance appearance_ = Appearance::kLight;
  // Set by setDark() and never cleared.
  bool fixed_ = false;
};

}  // namespace velk::app::ui
