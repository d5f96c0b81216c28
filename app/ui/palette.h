#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velk::app::ui {

// The two appearances every colour has a value for.
enum class Appearance { kLight, kDark };

// The appearance for an appearance name the desktop reports: exactly "dark" is dark; any
// other name, or none, is light.
Appearance appearanceFromName(std::string_view name);

// A resolved colour: 0xRRGGBB in sRGB and an opacity in [0, 1].
struct ResolvedColor {
  uint32_t rgb = 0;
  double opacity = 1;
  double red() const { return ((rgb >> 16) & 0xFF) / 255.0; }
  double green() const { return ((rgb >> 8) & 0xFF) / 255.0; }
  double blue() const { return (rgb & 0xFF) / 255.0; }
  friend bool operator==(const ResolvedColor&, const ResolvedColor&) = default;
};

// A colour pair that data selects (a risk level, a phase): one sRGB value per appearance.
struct VelkSwatch {
  uint32_t light = 0;
  uint32_t dark = 0;

  // The general resolution: the value and the opacity of the appearance.
  ResolvedColor resolve(Appearance appearance, double light_opacity, double dark_opacity) const {
    return appearance == Appearance::kDark ? ResolvedColor{dark, dark_opacity}
                                           : ResolvedColor{light, light_opacity};
  }
  // Foregrounds, icons, text: opaque in both appearances.
  ResolvedColor color(Appearance appearance) const { return resolve(appearance, 1.0, 1.0); }
  // Backgrounds behind swatch-coloured content: paler in light than in dark.
  ResolvedColor tint(Appearance appearance) const { return resolve(appearance, 0.12, 0.20); }

  static const VelkSwatch blue;
  static const VelkSwatch orange;
  static const VelkSwatch green;
  static const VelkSwatch red;
  static const VelkSwatch purple;
  static const VelkSwatch gray;
  static const VelkSwatch indigo;
  // The palette's teal as a swatch: file activity and the download figure.
  static const VelkSwatch teal;

  friend bool operator==(const VelkSwatch&, const VelkSwatch&) = default;
};

// The fifteen named interface colours.
enum class PaletteRole {
  kText,
  kSecondaryText,
  kTertiaryText,
  kWindowBackground,
  kSidebarBackground,
  kCardBackground,
  kControlBackground,
  kSeparator,
  kControlBorder,
  kAccent,
  kAccentTint,
  kGreen,
  kOrange,
  kRed,
  kTeal,
};

inline constexpr int kPaletteRoleCount = 15;
std::span<const PaletteRole> allPaletteRoles();
// "text", "secondaryText", ...: the property names QML reads.
std::string_view roleName(PaletteRole role);
ResolvedColor resolve(PaletteRole role, Appearance appearance);

// The named swatches, for QML: "blue", "orange", ... ; nothing for another name.
const VelkSwatch* swatchNamed(std::string_view name);
std::string_view swatchName(const VelkSwatch& swatch);

// One step of the type scale. Sizes are in points; the interface draws one point as one
// logical pixel.
struct VelkFontStyle {
  enum class Weight { kRegular, kMedium, kSemibold, kBold };
  int pointSize = 13;
  Weight weight = Weight::kRegular;
  bool monospacedDigits = false;
  friend bool operator==(const VelkFontStyle&, const VelkFontStyle&) = default;
};

enum class VelkFont {
  kBody,
  kBodyStrong,
  kCaption,
  kCaptionStrong,
  kSmall,
  kHeading,
  kTitle,
  kMetric
};
VelkFontStyle fontStyle(VelkFont font);

}  // namespace velk::app::ui
