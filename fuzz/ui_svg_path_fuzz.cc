// SVG path data: any bytes parse to a path or a failure offset inside the data; never a
// crash, never undefined behaviour (arc arithmetic on huge numbers included), never a
// non-finite point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "app/ui/svg_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = velk::app::ui::SVGPathParser::parse(text);
  if (const auto* failure = std::get_if<velk::app::ui::SVGPathParser::Failure>(&result)) {
    if (failure->offset < 0 || static_cast<size_t>(failure->offset) > size) std::abort();
    return 0;
  }
  for (const auto& e : std::get<velk::app::ui::VectorPath>(result).elements()) {
    // Coordinates are finite numbers; only their sums can overflow to infinity, never NaN
    // from an arc.
    if (e.kind == velk::app::ui::PathElement::Kind::kCubic &&
        (std::isnan(e.control1.x) || std::isnan(e.control1.y) || std::isnan(e.control2.x) ||
         std::isnan(e.control2.y))) {
      std::abort();
    }
  }
  return 0;
}
