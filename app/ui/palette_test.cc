/*
 * Pins the palette's values and lookups to expectations written out by hand. The role and swatch
 * tests walk a table of cases and check each row in both directions or both appearances, with the
 * row's name in the failure trace. Smaller tests cover what the tables do not: splitting a colour
 * into components, unknown names, and the type scale. A deliberate change of a colour or a size
 * has to be made here as well.
 */
#include "app/ui/palette.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::app::ui {
namespace {

TEST(VelkPalette, EveryRoleHasItsLightAndDarkValue) {
  struct Case {
    PaletteRole role;
    const char* name;
    uint32_t light;
    uint32_t dark;
    double lightOpacity;
    double darkOpacity;
  };
  // The case order is part of the expectation: row i must be the role at position i. This catches
  // a table row out of step with the enum.
  const Case cases[] = {
      {PaletteRole::kText, "text", 0x1D1D1F, 0xF5F5F7, 1, 1},
      {PaletteRole::kSecondaryText, "secondaryText", 0x6E6E73, 0xAEAEB2, 1, 1},
      {PaletteRole::kTertiaryText, "tertiaryText", 0xAEAEB2, 0x6E6E73, 1, 1},
      {PaletteRole::kWindowBackground, "windowBackground", 0xF5F5F7, 0x1E1E20, 1, 1},
      {PaletteRole::kSidebarBackground, "sidebarBackground", 0xEDEDF0, 0x252528, 1, 1},
      {PaletteRole::kCardBackground, "cardBackground", 0xFFFFFF, 0x2C2C30, 1, 1},
      {PaletteRole::kControlBackground, "controlBackground", 0xFFFFFF, 0x3A3A3F, 1, 1},
      {PaletteRole::kSeparator, "separator", 0xE3E3E8, 0x3A3A3F, 1, 1},
      {PaletteRole::kControlBorder, "controlBorder", 0xD2D2D7, 0x6E6E73, 1, 1},
      {PaletteRole::kAccent, "accent", 0x007AFF, 0x0A84FF, 1, 1},
      {PaletteRole::kAccentTint, "accentTint", 0x007AFF, 0x0A84FF, 0.12, 0.20},
      {PaletteRole::kGreen, "green", 0x28A745, 0x30D158, 1, 1},
      {PaletteRole::kOrange, "orange", 0xFF9500, 0xFF9F0A, 1, 1},
      {PaletteRole::kRed, "red", 0xFF3B30, 0xFF453A, 1, 1},
      {PaletteRole::kTeal, "teal", 0x30B0C7, 0x40C8E0, 1, 1},
  };
  // Stops the test on a count mismatch, since the loop indexes the role list by the number of
  // cases.
  ASSERT_EQ(allPaletteRoles().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allPaletteRoles()[i], c.role);
    EXPECT_EQ(roleName(c.role), c.name);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(resolve(c.role, Appearance::kLight), (ResolvedColor{c.light, c.lightOpacity}));
    EXPECT_EQ(resolve(c.role, Appearance::kDark), (ResolvedColor{c.dark, c.darkOpacity}));
  }
}

TEST(VelkPalette, ComponentsAreBytesOver255) {
  // The three bytes differ, so a wrong shift or two swapped channels would show. Blue is 0xFF,
  // which must come out as exactly 1.
  const ResolvedColor c{0x1D80FF, 1};
  EXPECT_DOUBLE_EQ(c.red(), 0x1D / 255.0);
  EXPECT_DOUBLE_EQ(c.green(), 0x80 / 255.0);
  EXPECT_DOUBLE_EQ(c.blue(), 1.0);
}

TEST(VelkPalette, AnUnknownAppearanceNameIsLight) {
  EXPECT_EQ(appearanceFromName("dark"), Appearance::kDark);
  EXPECT_EQ(appearanceFromName("light"), Appearance::kLight);
  EXPECT_EQ(appearanceFromName(""), Appearance::kLight);
  // The match is exact in case too, so "Dark" counts as unknown and falls back to light.
  EXPECT_EQ(appearanceFromName("Dark"), Appearance::kLight);
  EXPECT_EQ(appearanceFromName("high-contrast"), Appearance::kLight);
}

TEST(VelkSwatch, NamedSwatchesColourAndTint) {
  struct Case {
    const char* name;
    const VelkSwatch* swatch;
    uint32_t light;
    uint32_t dark;
  };
  const Case cases[] = {
      {"blue", &VelkSwatch::blue, 0x007AFF, 0x0A84FF},
      {"orange", &VelkSwatch::orange, 0xFF9500, 0xFF9F0A},
      {"green", &VelkSwatch::green, 0x28A745, 0x30D158},
      {"red", &VelkSwatch::red, 0xFF3B30, 0xFF453A},
      {"purple", &VelkSwatch::purple, 0xAF52DE, 0xBF5AF2},
      {"gray", &VelkSwatch::gray, 0x6E6E73, 0xAEAEB2},
      {"indigo", &VelkSwatch::indigo, 0x5856D6, 0x5E5CE6},
      {"teal", &VelkSwatch::teal, 0x30B0C7, 0x40C8E0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This compares addresses: the lookup must return the shared constant, not an equal copy. The
    // next check goes back from the value to the name, which works only while no two swatches have
    // the same pair of colours.
    EXPECT_EQ(swatchNamed(c.name), c.swatch);
    EXPECT_EQ(swatchName(*c.swatch), c.name);
    EXPECT_EQ(c.swatch->color(Appearance::kLight), (ResolvedColor{c.light, 1.0}));
    EXPECT_EQ(c.swatch->color(Appearance::kDark), (ResolvedColor{c.dark, 1.0}));
    // A tint keeps the swatch's colour value and changes only the opacity, 0.12 in light and 0.20
    // in dark.
    EXPECT_EQ(c.swatch->tint(Appearance::kLight), (ResolvedColor{c.light, 0.12}));
    EXPECT_EQ(c.swatch->tint(Appearance::kDark), (ResolvedColor{c.dark, 0.20}));
  }
  EXPECT_EQ(swatchNamed("cyan"), nullptr);
  // A pair that no named swatch has gives an empty name, whereas an unknown name gives a null
  // pointer.
  EXPECT_EQ(swatchName(VelkSwatch{1, 2}), "");
  // Dark must take the second colour together with the second opacity, so 2 and 0.7; four
  // different inputs reveal any mix-up.
  EXPECT_EQ((VelkSwatch{1, 2}.resolve(Appearance::kDark, 0.3, 0.7)), (ResolvedColor{2, 0.7}));
}

TEST(VelkFont, TypeScale) {
  using W = VelkFontStyle::Weight;
  EXPECT_EQ(fontStyle(VelkFont::kBody), (VelkFontStyle{13, W::kRegular, false}));
  EXPECT_EQ(fontStyle(VelkFont::kBodyStrong), (VelkFontStyle{13, W::kSemibold, false}));
  EXPECT_EQ(fontStyle(VelkFont::kCaption), (VelkFontStyle{11, W::kRegular, false}));
  EXPECT_EQ(fontStyle(VelkFont::kCaptionStrong), (VelkFontStyle{11, W::kSemibold, false}));
  EXPECT_EQ(fontStyle(VelkFont::kSmall), (VelkFontStyle{10, W::kRegular, false}));
  EXPECT_EQ(fontStyle(VelkFont::kHeading), (VelkFontStyle{14, W::kSemibold, false}));
  EXPECT_EQ(fontStyle(VelkFont::kTitle), (VelkFontStyle{20, W::kBold, false}));
  // The metric style is the only one with monospaced digits.
  EXPECT_EQ(fontStyle(VelkFont::kMetric), (VelkFontStyle{30, W::kBold, true}));
}

}  // namespace
}  // namespace velk::app::ui
