/*
 * Checks the button tables row by row and the opacity for the four combinations of enabled and
 * pressed.
 */
#include "app/ui/controls.h"

#include <gtest/gtest.h>

namespace velk::app::ui {
namespace {

TEST(ButtonStyle, FiveKinds) {
  struct Case {
    const char* name;
    ButtonKind kind;
    ButtonStyle style;
  };
  // Each row ties a name, its kind and the full style together, so one pass covers both lookups; a
  // new kind needs its own row, since nothing here counts the enumerators.
  const Case cases[] = {
      {"primary",
       ButtonKind::kPrimary,
       {VelkFont::kBodyStrong, false, true, PaletteRole::kText, PaletteRole::kAccent, false}},
      {"block",
       ButtonKind::kBlock,
       {VelkFont::kBodyStrong, false, true, PaletteRole::kText, PaletteRole::kRed, false}},
      {"trust",
       ButtonKind::kTrust,
       {VelkFont::kBodyStrong, false, true, PaletteRole::kText, PaletteRole::kGreen, false}},
      {"secondary",
       ButtonKind::kSecondary,
       {VelkFont::kBody, true, false, PaletteRole::kText, PaletteRole::kControlBackground, true}},
      {"secondaryDestructive",
       ButtonKind::kSecondaryDestructive,
       {VelkFont::kBody, true, false, PaletteRole::kRed, PaletteRole::kControlBackground, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buttonKindFromName(c.name), c.kind);
    EXPECT_EQ(buttonStyle(c.kind), c.style);
  }
  // A capital letter is enough to make the name unknown.
  EXPECT_EQ(buttonKindFromName("Primary"), std::nullopt);
}

TEST(ButtonStyle, OpacityDisabledWinsOverPressed) {
  // Exact comparison of doubles holds because the function returns these same literals without
  // calculating.
  EXPECT_EQ(buttonOpacity(false, true), 0.45);
  EXPECT_EQ(buttonOpacity(false, false), 0.45);
  EXPECT_EQ(buttonOpacity(true, true), 0.75);
  EXPECT_EQ(buttonOpacity(true, false), 1.0);
}

}  // namespace
}  // namespace velk::app::ui
