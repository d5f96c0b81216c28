#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace velk::app::ui {

struct PathPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

// One drawing step of a vector path: a move, a straight line, a cubic curve or a close.
struct PathElement {
  enum class Kind { kMove, kLine, kCubic, kClose };
  Kind kind = Kind::kMove;
  PathPoint to;        // end point (move, line, cubic); the subpath start for a close
  PathPoint control1;  // cubic only
  PathPoint control2;  // cubic only
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

// A vector path in grid units, origin top-left, y downwards. Painters turn it into their own
// path type; keeping it plain lets the parser be tested and fuzzed without a window system.
class VectorPath {
 public:
  void moveTo(PathPoint p) { elements_.push_back({PathElement::Kind::kMove, p, {}, {}}); }
  void lineTo(PathPoint p) { elements_.push_back({PathElement::Kind::kLine, p, {}, {}}); }
  void cubicTo(PathPoint c1, PathPoint c2, PathPoint p) {
    elements_.push_back({PathElement::Kind::kCubic, p, c1, c2});
  }
  void close(PathPoint subpath_start) {
    elements_.push_back({PathElement::Kind::kClose, subpath_start, {}, {}});
  }

  const std::vector<PathElement>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }

  // The same path scaled uniformly by `scale` and then moved by (dx, dy).
  VectorPath transformed(double scale, double dx, double dy) const;

  friend bool operator==(const VectorPath&, const VectorPath&) = default;

 private:
  std::vector<PathElement> elements_;
};

namespace SVGPathParser {

// Where the parser gave up: a byte offset into the UTF-8 path data.
struct Failure {
  int64_t offset = 0;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Parses SVG path data of the commands M L H V C S A Z (either case) into a path; the path
// built so far is discarded on failure. Numbers are read in the C notation whatever the
// locale. Arcs become cubic curves of at most a quarter turn each. An arc whose arithmetic
// leaves the finite numbers (huge radii or coordinates) is refused at the offset of its
// command rather than drawn with undefined geometry.
std::variant<VectorPath, Failure> parse(std::string_view data);

}  // namespace SVGPathParser

}  // namespace velk::app::ui
