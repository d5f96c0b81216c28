#include "app/ui/svg_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velk::app::ui {
namespace {

using Kind = PathElement::Kind;

VectorPath parsed(std::string_view data) {
  auto result = SVGPathParser::parse(data);
  EXPECT_TRUE(std::holds_alternative<VectorPath>(result)) << data;
  if (auto* path = std::get_if<VectorPath>(&result)) return *path;
  return {};
}

std::vector<Kind> kinds(const VectorPath& path) {
  std::vector<Kind> out;
  for (const auto& e : path.elements()) out.push_back(e.kind);
  return out;
}

void expectPoint(PathPoint actual, double x, double y) {
  EXPECT_NEAR(actual.x, x, 1e-9);
  EXPECT_NEAR(actual.y, y, 1e-9);
}

TEST(SvgPathParser, ChevronPairsAfterMoveAreLinesAndSignsSeparateNumbers) {
  const VectorPath path = parsed("M9 6l6 6-6 6");
  ASSERT_EQ(kinds(path), (std::vector<Kind>{Kind::kMove, Kind::kLine, Kind::kLine}));
  expectPoint(path.elements()[0].to, 9, 6);
  expectPoint(path.elements()[1].to, 15, 12);
  expectPoint(path.elements()[2].to, 9, 18);
}

TEST(SvgPathParser, PauseIsTwoSeparateVerticalLines) {
  const VectorPath path = parsed("M8 5v14M16 5v14");
  ASSERT_EQ(kinds(path), (std::vector<Kind>{Kind::kMove, Kind::kLine, Kind::kMove, Kind::kLine}));
  expectPoint(path.elements()[1].to, 8, 19);
  expectPoint(path.elements()[3].to, 16, 19);
}

TEST(SvgPathParser, PlayIsAClosedTriangleBackAtItsStart) {
  const VectorPath path = parsed("M7 4.5v15l12-7.5z");
  ASSERT_EQ(kinds(path), (std::vector<Kind>{Kind::kMove, Kind::kLine, Kind::kLine, Kind::kClose}));
  expectPoint(path.elements()[1].to, 7, 19.5);
  expectPoint(path.elements()[2].to, 19, 12);
  expectPoint(path.elements()[3].to, 7, 4.5);
}

TEST(SvgPathParser, CommandsAndBases) {
  struct Case {
    const char* name;
    const char* data;
    PathPoint last;  // end point of the last element
    size_t count;
  };
  const Case cases[] = {
      {"relative repetition takes a fresh base", "M0 0l1 1 1 1", {2, 2}, 3},
      {"absolute repetition", "M0 0L1 1 3 4", {3, 4}, 3},
      {"relative move then lines are relative", "m1 1 2 2", {3, 3}, 2},
      {"absolute H keeps y", "M1 2H5", {5, 2}, 2},
      {"relative h", "M1 2h5", {6, 2}, 2},
      {"absolute V keeps x", "M1 2V7", {1, 7}, 2},
      {"relative v", "M1 2v7", {1, 9}, 2},
      {"relative cubic", "M1 1c1 1 2 2 3 3", {4, 4}, 2},
      {"separators of every kind", "M1,1\t\n\rL 2 , 2", {2, 2}, 2},
      {"no separator before a point", "M1.5.5L0 0", {0, 0}, 2},
      {"exponent and plus sign", "M1e1 +2E-1", {10, 0.2}, 1},
      {"'5.' and '.5' are numbers", "M5. .5", {5, 0.5}, 1},
      {"empty data is an empty path", "", {0, 0}, 0},
      {"only separators", " ,\t", {0, 0}, 0},
      {"close then a new command", "M1 1L2 2zL5 5", {5, 5}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VectorPath path = parsed(c.data);
    ASSERT_EQ(path.elements().size(), c.count);
    if (c.count > 0) expectPoint(path.elements().back().to, c.last.x, c.last.y);
  }
}

TEST(SvgPathParser, ReflectionOnlyAfterCubic) {
  // After a C the first control point mirrors the previous second one about the current point.
  VectorPath path = parsed("M0 0C1 1 2 2 3 3S5 5 6 6");
  ASSERT_EQ(path.elements().size(), 3u);
  expectPoint(path.elements()[2].control1, 4, 4);
  // The reflection is absolute even for a relative s.
  path = parsed("M0 0C1 1 2 2 3 3s1 1 2 2");
  expectPoint(path.elements()[2].control1, 4, 4);
  expectPoint(path.elements()[2].control2, 4, 4);
  expectPoint(path.elements()[2].to, 5, 5);
  // After a line there is nothing to mirror: the first control point is the current point.
  path = parsed("M0 0L3 3S5 5 6 6");
  expectPoint(path.elements()[2].control1, 3, 3);
  // An S after an S mirrors the S's own second control point.
  path = parsed("M0 0S2 0 2 2S4 4 4 6");
  expectPoint(path.elements()[2].control1, 2, 4);
}

TEST(SvgPathParser, FailureOffsets) {
  struct Case {
    const char* data;
    int64_t offset;
  };
  const Case cases[] = {
      {"M0 0L", 5},                // command letter at the end: its number is missing
      {"M0 0Z 1 1", 6},            // numbers straight after a close
      {"X1 2", 0},                 // data that does not begin with a command
      {"M1 1e", 3},                // an exponent without digits fails at the number's start
      {"M0 0A1 1 0 2 0 1 1", 11},  // a bad arc flag
      {"M0 0A1 1 0 1", 12},        // the data ends where the sweep flag is due
      {"M0 0A1 1 0", 10},          // the data ends where the large-arc flag is due
      {"M.", 1},                   // a point alone
      {"M-", 1},                   // a sign alone
      {"Me5", 1},                  // an exponent alone
      {"M0 0Q1 1 2 2", 4},         // a letter outside the grammar is read as a number
      {"M1 1\f2 2", 4},            // form feed is not a separator
      {"M1e999 0", 1},             // a number too large to hold
      {"1 2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const auto result = SVGPathParser::parse(c.data);
    ASSERT_TRUE(std::holds_alternative<SVGPathParser::Failure>(result));
    EXPECT_EQ(std::get<SVGPathParser::Failure>(result).offset, c.offset);
  }
}

TEST(SvgPathParser, FailuresCompareByOffset) {
  EXPECT_EQ(SVGPathParser::Failure{3}, SVGPathParser::Failure{3});
  EXPECT_NE(SVGPathParser::Failure{3}, SVGPathParser::Failure{4});
}

TEST(SvgPathParserArcs, HalfCircleIsTwoCubicsEndingExactlyAtTheEndPoint) {
  const VectorPath path = parsed("M3 12a9 9 0 1 0 18 0a9 9 0 1 0 -18 0z");
  ASSERT_EQ(kinds(path), (std::vector<Kind>{Kind::kMove, Kind::kCubic, Kind::kCubic, Kind::kCubic,
                                            Kind::kCubic, Kind::kClose}));
  // The first half ends exactly at (21, 12), the second exactly back at (3, 12).
  EXPECT_EQ(path.elements()[2].to, (PathPoint{21, 12}));
  EXPECT_EQ(path.elements()[4].to, (PathPoint{3, 12}));
  // Sweep 0 from (3,12) to (21,12) in y-down coordinates passes through the bottom, (12, 21).
  expectPoint(path.elements()[1].to, 12, 21);
  expectPoint(path.elements()[3].to, 12, 3);
  // Quarter-circle handles are 4/3·tan(π/8)·r long.
  const double handle = 4.0 / 3.0 * std::tan(std::numbers::pi / 8) * 9;
  expectPoint(path.elements()[1].control1, 3, 12 + handle);
}

TEST(SvgPathParserArcs, DegenerateArcs) {
  // End point equal to the current point: nothing is added.
  EXPECT_EQ(kinds(parsed("M5 5A3 3 0 0 1 5 5")), (std::vector<Kind>{Kind::kMove}));
  // A zero radius draws a straight line.
  VectorPath path = parsed("M0 0A0 3 0 0 1 4 4");
  ASSERT_EQ(kinds(path), (std::vector<Kind>{Kind::kMove, Kind::kLine}));
  expectPoint(path.elements()[1].to, 4, 4);
  path = parsed("M0 0a3 0 0 0 1 4 4");
  ASSERT_EQ(kinds(path), (std::vector<Kind>{Kind::kMove, Kind::kLine}));
  // Radii too small are scaled up: a half circle of the needed size, still ending exactly.
  path = parsed("M0 0A1 1 0 0 1 10 0");
  ASSERT_EQ(path.elements().size(), 3u);
  EXPECT_EQ(path.elements()[2].to, (PathPoint{10, 0}));
  expectPoint(path.elements()[1].to, 5, -5);
  // Negative radii count as their absolute value.
  EXPECT_EQ(parsed("M0 0A-1 -1 0 0 1 10 0"), parsed("M0 0A1 1 0 0 1 10 0"));
  // Flags written together.
  EXPECT_EQ(parsed("M0 0a1 1 0 01 2 2"), parsed("M0 0a1 1 0 0 1 2 2"));
  // A rotated ellipse arc still ends exactly where it was told to.
  path = parsed("M0 0A4 2 30 1 1 3 1");
  EXPECT_EQ(path.elements().back().to, (PathPoint{3, 1}));
  for (const auto& e : path.elements()) {
    EXPECT_TRUE(std::isfinite(e.control1.x) && std::isfinite(e.control1.y));
    EXPECT_TRUE(std::isfinite(e.control2.x) && std::isfinite(e.control2.y));
  }
}

TEST(SvgPathParserArcs, OverflowingArcArithmeticIsRefusedNotUndefined) {
  // Finite numbers whose squares overflow: the arc cannot be formed and is refused at the
  // offset where its numbers begin; nothing is drawn with infinite geometry.
  const char* cases[] = {
      "M0 0A1e300 1e300 0 0 1 1e300 1e300",
      "M-1e308 0A1 1 0 0 1 1e308 0",
      "M0 0A1e-300 1e-300 0 1 1 1e300 -1e300",
      "M0 0A1 1 1e308 0 1 5 5",
  };
  for (const char* data : cases) {
    SCOPED_TRACE(data);
    const auto result = SVGPathParser::parse(data);
    if (const auto* failure = std::get_if<SVGPathParser::Failure>(&result)) {
      EXPECT_EQ(failure->offset, static_cast<int64_t>(std::string_view(data).find('A') + 1));
    } else {
      for (const auto& e : std::get<VectorPath>(result).elements()) {
        EXPECT_TRUE(std::isfinite(e.to.x) && std::isfinite(e.to.y));
        EXPECT_TRUE(std::isfinite(e.control1.x) && std::isfinite(e.control2.y));
      }
    }
  }
  // The plainly overflowing one is refused.
  EXPECT_TRUE(std::holds_alternative<SVGPathParser::Failure>(
      SVGPathParser::parse("M-1e308 0A1 1 0 0 1 1e308 0")));
}

TEST(VectorPathTransform, ScalesThenMoves) {
  const VectorPath path = parsed("M0 0L24 24").transformed(0.5, 10, 20);
  expectPoint(path.elements()[0].to, 10, 20);
  expectPoint(path.elements()[1].to, 22, 32);
}

}  // namespace
}  // namespace velk::app::ui
