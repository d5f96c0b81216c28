/*
 * Pins down the icon set from its enum values to the drawn geometry. Names and enum values are
 * checked first, then that each path string parses, then the exact text of a few strings, and last
 * the placement of an icon in a frame and the sharing of the parsed table. The tests go through
 * the public functions and keep no state between them, but the parsed table lives for the whole
 * process, so the thread test may find it already built when it runs after another test.
 */
#include "app/ui/velk_icon.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velk::app::ui {
namespace {

// The position in the list, the enum value and the name have to agree, so inserting or moving an
// enumerator means editing this list at the same place.
TEST(VelkIcon, ThirtyTwoCasesInDeclarationOrderWithTheirNames) {
  const auto all = allIcons();
  ASSERT_EQ(all.size(), 32u);
  const std::vector<std::string> expected = {
      "grid",      "app",         "connections", "fileSearch",
      "shield",    "shieldAlert", "shieldCheck", "shieldBolt",
      "sliders",   "hand",        "gear",        "info",
      "alert",     "checkCircle", "xCircle",     "minusCircle",
      "seal",      "chevron",     "chevronDown", "globe",
      "up",        "down",        "play",        "pause",
      "bulb",      "scope",       "laptop",      "no",
      "checklist", "link",        "search",      "x"};
  // The size assertion above ends the test on a mismatch, which keeps expected[i] in range here.
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(static_cast<size_t>(all[i]), i);
    EXPECT_EQ(rawValue(all[i]), expected[i]);
    EXPECT_EQ(iconFromRawValue(expected[i]), all[i]);
  }
  // The lookup neither folds case nor trims, and an empty name gives nothing.
  EXPECT_EQ(iconFromRawValue("Grid"), std::nullopt);
  EXPECT_EQ(iconFromRawValue(""), std::nullopt);
  EXPECT_EQ(iconFromRawValue("grid "), std::nullopt);
}

TEST(VelkIcon, EveryBuiltInStringParsesAndOnlyPlayIsFilled) {
  for (VelkIcon icon : allIcons()) {
    SCOPED_TRACE(std::string(rawValue(icon)));
    // A string that fails to parse would otherwise show up only as an icon that draws nothing, so
    // the parser's result is checked as well as the table entry.
    EXPECT_TRUE(std::holds_alternative<VectorPath>(SVGPathParser::parse(pathData(icon))));
    EXPECT_FALSE(iconPath(icon).empty());
    EXPECT_EQ(isFilled(icon), icon == VelkIcon::kPlay);
  }
}

TEST(VelkIcon, PathDataIsExactlyAsWritten) {
  EXPECT_EQ(pathData(VelkIcon::kChevron), "M9 6l6 6-6 6");
  EXPECT_EQ(pathData(VelkIcon::kInfo), "M3 12a9 9 0 1 0 18 0a9 9 0 1 0 -18 0zM12 11v5M12 7.5h.01");
  EXPECT_EQ(pathData(VelkIcon::kShieldCheck),
            "M12 3l8 3v6c0 5-3.5 8.2-8 9.5C7.5 20.2 4 17 4 12V6zM8.5 12l2.5 2.5 4.5-5");
  EXPECT_EQ(pathData(VelkIcon::kX), "M6 6l12 12M18 6L6 18");
  // Shared figures begin the same way.
  for (VelkIcon icon : {VelkIcon::kCheckCircle, VelkIcon::kXCircle, VelkIcon::kMinusCircle,
                        VelkIcon::kGlobe, VelkIcon::kUp, VelkIcon::kDown, VelkIcon::kNo}) {
    EXPECT_TRUE(pathData(icon).starts_with("M3 12a9 9 0 1 0 18 0a9 9 0 1 0 -18 0z"));
  }
}

TEST(VelkIcon, PlacedInANonSquareRectangleFillsTheLeadingSquare) {
  // 40 x 20 at (10, 10): scale 20/24, the icon occupies (10, 10)-(30, 30).
  const VectorPath path = placedIconPath(VelkIcon::kX, 10, 10, 40, 20);
  // The data "M6 6l12 12M18 6L6 18" gives move, line, move, line. The relative line starts at (6,
  // 6) and ends at (18, 18).
  ASSERT_EQ(path.elements().size(), 4u);
  // The shorter side decides: min(40, 20) / 24. Grid 6 lands on 10 + 5 = 15 and grid 18 on 10 + 15
  // = 25, on both axes.
  const double s = 20.0 / 24.0;
  EXPECT_DOUBLE_EQ(path.elements()[0].to.x, 10 + 6 * s);
  EXPECT_DOUBLE_EQ(path.elements()[0].to.y, 10 + 6 * s);
  EXPECT_DOUBLE_EQ(path.elements()[1].to.x, 10 + 18 * s);
  EXPECT_DOUBLE_EQ(path.elements()[1].to.y, 10 + 18 * s);
  const VectorPath corner = placedIconPath(VelkIcon::kGrid, 10, 10, 40, 20);
  // A centred icon would span x from 20 to 40 and break the upper limit of 30. The 1e-9 allows for
  // rounding in the scaling.
  for (const auto& e : corner.elements()) {
    EXPECT_GE(e.to.x, 10 - 1e-9);
    EXPECT_LE(e.to.x, 30 + 1e-9);
    EXPECT_LE(e.to.y, 30 + 1e-9);
  }
}

TEST(VelkIcon, TableIsBuiltOnceAcrossThreads) {
  std::vector<const VectorPath*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread writes its own slot of a vector sized beforehand, so no lock is needed; the
    // slots are read after the joins.
    threads.emplace_back([&seen, i] { seen[i] = &iconPath(VelkIcon::kGear); });
  }
  for (auto& t : threads) t.join();
  // Equal addresses show that all eight threads were given the same table entry, not equal copies.
  for (const VectorPath* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace velk::app::ui
