/*
 * Turns SVG path text into absolute moves, lines, cubic curves and closes in a single pass.
 * parse() makes one Parser, whose run() takes a command letter when there is one and lets
 * segment() read the numbers and append to the path, again and again until the data ends or a read
 * fails. The current point, the subpath start and the last cubic control point carry over from one
 * segment to the next. Arcs go through arc(), which replaces them with cubics.
 */
#include "app/ui/svg_path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <system_error>

namespace velk::app::ui {

// With scale 0.5 and offset (10, 20), (24, 24) becomes (22, 32). The unused control points of
// moves and lines are mapped too, so they turn into (dx, dy), which counts in operator==.
VectorPath VectorPath::transformed(double scale, double dx, double dy) const {
  VectorPath out;
  out.elements_.reserve(elements_.size());
  auto map = [&](PathPoint p) { return PathPoint{p.x * scale + dx, p.y * scale + dy}; };
  for (const PathElement& e : elements_) {
    out.elements_.push_back({e.kind, map(e.to), map(e.control1), map(e.control2)});
  }
  return out;
}

namespace SVGPathParser {
namespace {

// A letter added here needs a case in segment(); without one its numbers would never be consumed
// and run() would loop forever.
constexpr std::string_view kCommandLetters = "MmLlHhVvCcSsAaZz";

// Commas count like blanks, so several in a row are skipped together.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Good for one run, which moves the path out. It holds only a view, so the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view data) : data_(data) {}

  std::variant<VectorPath, Failure> run() {
    while (true) {
      skipSeparators();
      // The end is accepted only between segments; in "M0 0L" the L is taken first and its missing
      // number fails at offset 5.
      if (cursor_ == data_.size()) return std::move(path_);
      const char c = data_[cursor_];
      // Without a new letter the command in effect is repeated, as in "L1 1 3 4".
      if (kCommandLetters.find(c) != std::string_view::npos) {
        command_ = c;
        command_in_effect_ = true;
        ++cursor_;
      } else if (!command_in_effect_) {
        return Failure{static_cast<int64_t>(cursor_)};
      }
      if (auto failure = segment()) return *failure;
    }
  }

 private:
  void skipSeparators() {
    while (cursor_ < data_.size() && isSeparator(data_[cursor_])) ++cursor_;
  }

  // Reads one number at the cursor; on failure `failure_` holds the number's offset.
  std::optional<double> readNumber() {
    // Separators are optional: a sign or second point also ends a number, so "6-6" reads as 6 and
    // -6, and "1.5.5" as 1.5 and .5.
    skipSeparators();
    const size_t start = cursor_;
    size_t i = cursor_;
    if (i < data_.size() && (data_[i] == '+' || data_[i] == '-')) ++i;
    size_t digits = 0;
    while (i < data_.size() && isDigit(data_[i])) ++i, ++digits;
    if (i < data_.size() && data_[i] == '.') {
      ++i;
      while (i < data_.size() && isDigit(data_[i])) ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "."
    // fails.
    if (digits == 0) return fail(start);
    if (i < data_.size() && (data_[i] == 'e' || data_[i] == 'E')) {
      ++i;
      if (i < data_.size() && (data_[i] == '+' || data_[i] == '-')) ++i;
      size_t exponent_digits = 0;
      while (i < data_.size() && isDigit(data_[i])) ++i, ++exponent_digits;
      // "1e" is refused as a whole rather than read as 1 with an "e" left over.
      if (exponent_digits == 0) return fail(start);
    }
    // from_chars takes no leading '+'; it is locale-independent and reports overflow.
    size_t from = start;
    if (data_[from] == '+') ++from;
    double value = 0;
    const auto [end, ec] = std::from_chars(data_.data() + from, data_.data() + i, value);
    // from_chars must consume exactly the range scanned above; "1e999" fails here as out of range.
    // The cursor moves only after success.
    if (ec != std::errc() || end != data_.data() + i || !std::isfinite(value)) return fail(start);
    cursor_ = i;
    return value;
  }

  std::optional<double> fail(size_t offset) {
    failure_ = Failure{static_cast<int64_t>(offset)};
    return std::nullopt;
  }

  // One arc flag: exactly one byte, "0" or "1".
  std::optional<bool> readFlag() {
    // Taking a single byte lets flags touch what follows: "012" is flag 0, flag 1, then the number
    // 2. Separators are left to the caller.
    if (cursor_ >= data_.size()) {
      failure_ = Failure{static_cast<int64_t>(data_.size())};
      return std::nullopt;
    }
    const char c = data_[cursor_];
    if (c != '0' && c != '1') {
      failure_ = Failure{static_cast<int64_t>(cursor_)};
      return std::nullopt;
    }
    ++cursor_;
    return c == '1';
  }

  // Carries out the current command once; returns the failure, if any.
  std::optional<Failure> segment() {
    const bool relative = command_ >= 'a' && command_ <= 'z';
    // Copied before current_ moves, so all points of a relative curve are measured from its start.
    // For absolute commands it is (0, 0), and the same sums serve both.
    const PathPoint base = relative ? current_ : PathPoint{};
    const char upper = static_cast<char>(relative ? command_ - ('a' - 'A') : command_);
    // Set by C and S only; any other command leaves it empty and so ends the reflection.
    std::optional<PathPoint> next_control;
// Declares a double of the given name, or leaves segment() with the stored failure. Because it
// declares variables, each case needs its own braces.
#define VELK_READ(name)                  \
  const auto name##_read = readNumber(); \
  if (!name##_read) return failure_;     \
  const double name = *name##_read;
    switch (upper) {
      case 'M': {
        VELK_READ(x) VELK_READ(y) current_ = {base.x + x, base.y + y};
        start_ = current_;
        path_.moveTo(current_);
        // Further pairs after a move are lines: "m1 1 2 2" moves to (1, 1), then draws to (3, 3).
        command_ = relative ? 'l' : 'L';
        break;
      }
      case 'L': {
        VELK_READ(x) VELK_READ(y) current_ = {base.x + x, base.y + y};
        path_.lineTo(current_);
        break;
      }
      // y is taken from current_, since base.y is 0 for an absolute H: "M1 2H5" ends at (5, 2).
      case 'H': {
        VELK_READ(x)
        current_ = {base.x + x, current_.y};
        path_.lineTo(current_);
        break;
      }
      case 'V': {
        VELK_READ(y)
        current_ = {current_.x, base.y + y};
        path_.lineTo(current_);
        break;
      }
      case 'C': {
        VELK_READ(x1)
        VELK_READ(y1)
        VELK_READ(x2)
        VELK_READ(y2) VELK_READ(x) VELK_READ(y) const PathPoint c2{base.x + x2, base.y + y2};
        current_ = {base.x + x, base.y + y};
        path_.cubicTo({base.x + x1, base.y + y1}, c2, current_);
        next_control = c2;
        break;
      }
      // After "C1 1 2 2 3 3" the first control point is 2 * 3 - 2 = 4 on both axes. With no
      // preceding curve it is the current point.
      case 'S': {
        // The reflection is taken in absolute coordinates, before the base applies.
        const PathPoint c1 = previous_control_ ? PathPoint{2 * current_.x - previous_control_->x,
                                                           2 * current_.y - previous_control_->y}
                                               : current_;
        VELK_READ(x2)
        VELK_READ(y2) VELK_READ(x) VELK_READ(y) const PathPoint c2{base.x + x2, base.y + y2};
        current_ = {base.x + x, base.y + y};
        path_.cubicTo(c1, c2, current_);
        next_control = c2;
        break;
      }
      case 'A': {
        // Kept because the cursor is past the end point by the time arc() can refuse. It lies just
        // after the letter, or at the first number of a repeated arc.
        const size_t command_offset = cursor_;
        VELK_READ(rx) VELK_READ(ry) VELK_READ(rotation) skipSeparators();
        const auto large_arc = readFlag();
        if (!large_arc) return failure_;
        skipSeparators();
        const auto sweep = readFlag();
        if (!sweep) return failure_;
        VELK_READ(x) VELK_READ(y) const PathPoint end{base.x + x, base.y + y};
        if (!arc(rx, ry, rotation, *large_arc, *sweep, end)) {
          return Failure{static_cast<int64_t>(command_offset)};
        }
        current_ = end;
        break;
      }
      case 'Z': {
        path_.close(start_);
        current_ = start_;
        // Close reads no numbers, so repeating it would never advance; a new letter is required,
        // and "M0 0Z 1 1" fails at offset 6.
        command_in_effect_ = false;
        break;
      }
    }
#undef VELK_READ
    previous_control_ = next_control;
    return std::nullopt;
  }

  // Adds the arc from the current point to `end` as cubic curves; false when its arithmetic
  // is not finite (then nothing is added).
  bool arc(double rx, double ry, double rotation, bool large_arc, bool sweep, PathPoint end) {
    // Half the chord is rotated into the ellipse's own axes, the centre and angles are found
    // there, and the sweep is cut into cubics.
    const PathPoint p1 = current_;
    if (end == p1) return true;
    // A zero radius would be divided by below, so a straight line is drawn instead.
    if (rx == 0 || ry == 0 || std::isnan(rx) || std::isnan(ry)) {
      path_.lineTo(end);
      return true;
    }
    const double phi = rotation * std::numbers::pi / 180.0;
    const double cos_phi = std::cos(phi);
    const double sin_phi = std::sin(phi);
    const double dx = (p1.x - end.x) / 2;
    const double dy = (p1.y - end.y) / 2;
    const double x1p = cos_phi * dx + sin_phi * dy;
    const double y1p = cos_phi * dy - sin_phi * dx;
    // Above 1 the ellipse cannot span the chord, and both radii grow by the root: radius 1 over a
    // chord of 10 gives lambda 25, factor 5 and radius 5.
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    const double s = lambda > 1 ? std::sqrt(lambda) : 1.0;
    const double rxp = std::fabs(rx) * s;
    const double ryp = std::fabs(ry) * s;
    const double rx2 = rxp * rxp;
    const double ry2 = ryp * ryp;
    const double denominator = rx2 * y1p * y1p + ry2 * x1p * x1p;
    double coefficient = 0;
    if (denominator > 0) {
      // Rounding can push the numerator slightly below zero when the radii only just reach; max()
      // keeps the root real.
      coefficient =
          std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / denominator));
    }
    // Two centres fit, and the flags pick one. For radius 1 from (0, 0) to (1, 1), flags 0 1 give
    // centre (0, 1) and flags 0 0 give (1, 0).
    if (large_arc == sweep) coefficient = -coefficient;
    const double cxp = coefficient * rxp * y1p / ryp;
    const double cyp = -coefficient * ryp * x1p / rxp;
    const double cx = (p1.x + end.x) / 2 + cos_phi * cxp - sin_phi * cyp;
    const double cy = (p1.y + end.y) / 2 + sin_phi * cxp + cos_phi * cyp;
    // u and v are the start and end points on the unit circle; the signed angle between them comes
    // from their cross and dot products.
    const double ux = (x1p - cxp) / rxp;
    const double uy = (y1p - cyp) / ryp;
    const double vx = (-x1p - cxp) / rxp;
    const double vy = (-y1p - cyp) / ryp;
    const double theta1 = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    // Sweep fixes the direction: with sweep 0, a delta of +90 degrees becomes -270.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    // Overflowing input makes these infinite or NaN; converting such a count to an integer
    // would be undefined, so the arc is refused instead.
    for (double v : {cx, cy, rxp, ryp, theta1, delta, cos_phi, sin_phi}) {
      if (!std::isfinite(v)) return false;
    }
    // The small subtraction keeps a half turn that rounds to just over 2 quarters from being cut
    // into three pieces.
    const double quarters = std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9);
    // At least one piece, so the division below is defined, and at most four for a full turn.
    const int n = std::max(1, static_cast<int>(std::min(quarters, 4.0)));
    const double step = delta / n;
    // Handle length on the unit circle, about 0.5523 for a quarter turn. It is negative for a
    // negative step, so handles follow the direction of travel.
    const double t = 4.0 / 3.0 * std::tan(step / 4);
    auto map = [&](double px, double py) {
      return PathPoint{cx + cos_phi * rxp * px - sin_phi * ryp * py,
                       cy + sin_phi * rxp * px + cos_phi * ryp * py};
    };
    // Collected apart from path_, so a refusal halfway leaves the path untouched.
    VectorPath segments;
    for (int i = 0; i < n; ++i) {
      const double a = theta1 + i * step;
      const double b = a + step;
      const PathPoint c1 = map(std::cos(a) - t * std::sin(a), std::sin(a) + t * std::cos(a));
      const PathPoint c2 = map(std::cos(b) + t * std::sin(b), std::sin(b) - t * std::cos(b));
      // The last piece takes the given end point itself, so rounding cannot open a gap before the
      // next segment.
      const PathPoint to = i == n - 1 ? end : map(std::cos(b), std::sin(b));
      for (const PathPoint& p : {c1, c2, to}) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      }
      segments.cubicTo(c1, c2, to);
    }
    for (const PathElement& e : segments.elements()) path_.cubicTo(e.control1, e.control2, e.to);
    return true;
  }

  std::string_view data_;
  size_t cursor_ = 0;
  VectorPath path_;
  PathPoint current_;
  PathPoint start_;
  // The letter that repeated numbers use; after a move it holds the line command instead.
  char command_ = 0;
  bool command_in_effect_ = false;
  // Always in absolute coordinates, even when a relative curve set it.
  std::optional<PathPoint> previous_control_;
  // Meaningful only right after a read returned nothing.
  Failure failure_;
};

}  // namespace

std::variant<VectorPath, Failure> parse(std::string_view data) { return Parser(data).run(); }

}  // namespace SVGPathParser
}  // namespace velk::app::ui
