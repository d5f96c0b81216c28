/*
 * Holds the interface's colours and type scale as constant tables and answers lookups over them.
 * Roles are found by position, with the enum value as the index, while swatches are found by
 * walking a short list of names. Both kinds carry one value for light and one for dark, and the
 * caller says which appearance applies. Nothing here changes after start-up, so lookups can hand
 * out views and pointers into the tables.
 */
#include "app/ui/palette.h"

#include <array>

namespace velk::app::ui {
namespace {

struct RoleEntry {
  PaletteRole role;
  std::string_view name;
  ResolvedColor light;
  ResolvedColor dark;
};

// Rows must stand in the order of the enum, because lookups use the role's number as the index and
// do not compare the role field. Two swapped rows would compile and give each role the other's
// name and colours.
constexpr std::array<RoleEntry, kPaletteRoleCount> kRoles{{
    {PaletteRole::kText, "text", {0x1D1D1F, 1}, {0xF5F5F7, 1}},
    {PaletteRole::kSecondaryText, "secondaryText", {0x6E6E73, 1}, {0xAEAEB2, 1}},
    {PaletteRole::kTertiaryText, "tertiaryText", {0xAEAEB2, 1}, {0x6E6E73, 1}},
    {PaletteRole::kWindowBackground, "windowBackground", {0xF5F5F7, 1}, {0x1E1E20, 1}},
    {PaletteRole::kSidebarBackground, "sidebarBackground", {0xEDEDF0, 1}, {0x252528, 1}},
    {PaletteRole::kCardBackground, "cardBackground", {0xFFFFFF, 1}, {0x2C2C30, 1}},
    {PaletteRole::kControlBackground, "controlBackground", {0xFFFFFF, 1}, {0x3A3A3F, 1}},
    {PaletteRole::kSeparator, "separator", {0xE3E3E8, 1}, {0x3A3A3F, 1}},
    {PaletteRole::kControlBorder, "controlBorder", {0xD2D2D7, 1}, {0x6E6E73, 1}},
    {PaletteRole::kAccent, "accent", {0x007AFF, 1}, {0x0A84FF, 1}},
    {PaletteRole::kAccentTint, "accentTint", {0x007AFF, 0.12}, {0x0A84FF, 0.20}},
    {PaletteRole::kGreen, "green", {0x28A745, 1}, {0x30D158, 1}},
    {PaletteRole::kOrange, "orange", {0xFF9500, 1}, {0xFF9F0A, 1}},
    {PaletteRole::kRed, "red", {0xFF3B30, 1}, {0xFF453A, 1}},
    {PaletteRole::kTeal, "teal", {0x30B0C7, 1}, {0x40C8E0, 1}},
}};

// The list of roles is taken from the table at compile time, so it follows the row order and needs
// no second list kept by hand.
constexpr std::array<PaletteRole, kPaletteRoleCount> makeRoles() {
  std::array<PaletteRole, kPaletteRoleCount> all{};
  for (int i = 0; i < kPaletteRoleCount; ++i) all[i] = kRoles[i].role;
  return all;
}
constexpr auto kAllRoles = makeRoles();

// Points at the shared constant instead of copying it, so a lookup by name returns the address of
// that very swatch.
struct SwatchEntry {
  std::string_view name;
  const VelkSwatch* swatch;
};

}  // namespace

// Blue has the values of the accent role, and orange, green, red and teal those of the roles of
// the same name. They are written out separately, so a change to one does not reach the other.
const VelkSwatch VelkSwatch::blue{0x007AFF, 0x0A84FF};
const VelkSwatch VelkSwatch::orange{0xFF9500, 0xFF9F0A};
const VelkSwatch VelkSwatch::green{0x28A745, 0x30D158};
const VelkSwatch VelkSwatch::red{0xFF3B30, 0xFF453A};
const VelkSwatch VelkSwatch::purple{0xAF52DE, 0xBF5AF2};
const VelkSwatch VelkSwatch::gray{0x6E6E73, 0xAEAEB2};
const VelkSwatch VelkSwatch::indigo{0x5856D6, 0x5E5CE6};
const VelkSwatch VelkSwatch::teal{0x30B0C7, 0x40C8E0};

namespace {
const std::array<SwatchEntry, 8> kSwatches{{
    {"blue", &VelkSwatch::blue},
    {"orange", &VelkSwatch::orange},
    {"green", &VelkSwatch::green},
    {"red", &VelkSwatch::red},
    {"purple", &VelkSwatch::purple},
    {"gray", &VelkSwatch::gray},
    {"indigo", &VelkSwatch::indigo},
    {"teal", &VelkSwatch::teal},
}};
}  // namespace

Appearance appearanceFromName(std::string_view name) {
  return name == "dark" ? Appearance::kDark : Appearance::kLight;
}

std::span<const PaletteRole> allPaletteRoles() { return kAllRoles; }
std::string_view roleName(PaletteRole role) { return kRoles[static_cast<int>(role)].name; }

// For example, the accent tint in dark gives 0x0A84FF at opacity 0.20, and in light 0x007AFF at
// 0.12.
ResolvedColor resolve(PaletteRole role, Appearance appearance) {
  const RoleEntry& e = kRoles[static_cast<int>(role)];
  return appearance == Appearance::kDark ? e.dark : e.light;
}

const VelkSwatch* swatchNamed(std::string_view name) {
  for (const SwatchEntry& e : kSwatches) {
    if (e.name == name) return e.swatch;
  }
  return nullptr;
}

// Compares colour values, not addresses, so a copy of a swatch still finds its name. A pair that
// is not in the table gives an empty name.
std::string_view swatchName(const VelkSwatch& swatch) {
  for (const SwatchEntry& e : kSwatches) {
    if (*e.swatch == swatch) return e.name;
  }
  return {};
}

VelkFontStyle fontStyle(VelkFont font) {
  using W = VelkFontStyle::Weight;
  switch (font) {
    case VelkFont::kBody:
      return {13, W::kRegular, false};
    case VelkFont::kBodyStrong:
      return {13, W::kSemibold, false};
    case VelkFont::kCaption:
      return {11, W::kRegular, false};
    case VelkFont::kCaptionStrong:
      return {11, W::kSemibold, false};
    case VelkFont::kSmall:
      return {10, W::kRegular, false};
    case VelkFont::kHeading:
      return {14, W::kSemibold, false};
    case VelkFont::kTitle:
      return {20, W::kBold, false};
    case VelkFont::kMetric:
      return {30, W::kBold, true};
  }
  // Reached only for a value outside the enum; the default style is the same as body text, 13
  // points regular.
  return {};
}

}  // namespace velk::app::ui
