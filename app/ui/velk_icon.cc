/*
 * Holds the icon set as SVG path text and answers for each icon with its name, its raw path data
 * or its parsed geometry. Everything rests on one table whose row order must match the enum's
 * values, because lookups use the enum value as the index. The list of all icons is derived from
 * that table at compile time, while the geometry is parsed on first use and kept. Placing an icon
 * scales that shared geometry into a new path and leaves the stored one untouched.
 */
#include "app/ui/velk_icon.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

namespace velk::app::ui {
namespace {

// Both views point at string literals, which live as long as the program, so callers may keep the
// views that rawValue() and pathData() return.
struct IconEntry {
  VelkIcon icon;
  std::string_view name;
  std::string_view data;
};

// The circle of radius 9 around (12, 12) that many icons begin with, as two half arcs.
#define VELK_CIRCLE "M3 12a9 9 0 1 0 18 0a9 9 0 1 0 -18 0z"
// A macro, because only literals can be joined by writing them side by side. The outline runs from
// (12, 3) to (20, 6), down to (12, 21.5), up the left side to (4, 6), and closes. Details appended
// to it must begin with an absolute M, as "M12 8v5" does, or they would be placed relative to the
// outline's start.
#define VELK_SHIELD "M12 3l8 3v6c0 5-3.5 8.2-8 9.5C7.5 20.2 4 17 4 12V6z"

// Add a row at the position of its enumerator and raise kVelkIconCount with it. One row too many
// does not compile, but one too few does, and leaves a last row with an empty name and no data.
// Segments such as "h.01" are almost without length: stroked with round caps they show as a dot.
constexpr std::array<IconEntry, kVelkIconCount> kIcons{{
    {VelkIcon::kGrid, "grid",
     "M4.5 3h4.5a1.5 1.5 0 0 1 1.5 1.5v4.5a1.5 1.5 0 0 1 -1.5 1.5h-4.5a1.5 1.5 0 0 1 -1.5 "
     "-1.5v-4.5a1.5 1.5 0 0 1 1.5 -1.5zM15 3h4.5a1.5 1.5 0 0 1 1.5 1.5v4.5a1.5 1.5 0 0 1 -1.5 "
     "1.5h-4.5a1.5 1.5 0 0 1 -1.5 -1.5v-4.5a1.5 1.5 0 0 1 1.5 -1.5zM4.5 13.5h4.5a1.5 1.5 0 0 1 "
     "1.5 1.5v4.5a1.5 1.5 0 0 1 -1.5 1.5h-4.5a1.5 1.5 0 0 1 -1.5 -1.5v-4.5a1.5 1.5 0 0 1 1.5 "
     "-1.5zM15 13.5h4.5a1.5 1.5 0 0 1 1.5 1.5v4.5a1.5 1.5 0 0 1 -1.5 1.5h-4.5a1.5 1.5 0 0 1 -1.5 "
     "-1.5v-4.5a1.5 1.5 0 0 1 1.5 -1.5z"},
    {VelkIcon::kApp, "app",
     "M8 3h8a5 5 0 0 1 5 5v8a5 5 0 0 1 -5 5h-8a5 5 0 0 1 -5 -5v-8a5 5 0 0 1 5 -5zM8 16l4-8 4 "
     "8M9.5 13h5"},
    {VelkIcon::kConnections, "connections",
     "M2.5 18a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 0zM16.5 18a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 "
     "0zM9.5 5a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 0zM7.5 18h9M6.3 15.8l4.4-8.6M17.7 "
     "15.8l-4.4-8.6"},
    {VelkIcon::kFileSearch, "fileSearch",
     "M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h5M14 3v5h5M19 8v3M13 16a3 3 0 1 0 6 0a3 3 0 1 0 -6 "
     "0zM18.2 18.2L21 21"},
    {VelkIcon::kShield, "shield", VELK_SHIELD},
    {VelkIcon::kShieldAlert, "shieldAlert", VELK_SHIELD "M12 8v5M12 16.5h.01"},
    {VelkIcon::kShieldCheck, "shieldCheck", VELK_SHIELD "M8.5 12l2.5 2.5 4.5-5"},
    {VelkIcon::kShieldBolt, "shieldBolt", VELK_SHIELD "M13 7l-3.5 5.5h4L11 17"},
    {VelkIcon::kSliders, "sliders",
     "M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M14 6a2 2 0 1 0 4 0a2 2 0 1 0 -4 0zM8 12a2 2 0 1 0 4 "
     "0a2 2 0 1 0 -4 0zM16 18a2 2 0 1 0 4 0a2 2 0 1 0 -4 0z"},
    {VelkIcon::kHand, "hand",
     "M8 13V5.5a1.5 1.5 0 0 1 3 0V12M11 11V4a1.5 1.5 0 0 1 3 0v7M14 11V5.5a1.5 1.5 0 0 1 3 "
     "0V13M17 9.5a1.5 1.5 0 0 1 3 0V15a6 6 0 0 1-6 6h-1.5a6 6 0 0 1-4.9-2.5L4.3 14.4a1.5 1.5 0 0 "
     "1 2.3-1.9L8 14"},
    {VelkIcon::kGear, "gear",
     "M9 12a3 3 0 1 0 6 0a3 3 0 1 0 -6 0zM12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 "
     "2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"},
    {VelkIcon::kInfo, "info", VELK_CIRCLE "M12 11v5M12 7.5h.01"},
    {VelkIcon::kAlert, "alert",
     "M10.3 4.2L2.5 18a2 2 0 0 0 1.7 3h15.6a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0zM12 "
     "9.5v4M12 17h.01"},
    {VelkIcon::kCheckCircle, "checkCircle", VELK_CIRCLE "M8 12l3 3 5-6"},
    {VelkIcon::kXCircle, "xCircle", VELK_CIRCLE "M9 9l6 6M15 9l-6 6"},
    {VelkIcon::kMinusCircle, "minusCircle", VELK_CIRCLE "M8 12h8"},
    {VelkIcon::kSeal, "seal",
     "M12 2.5l2.3 1.7 2.9-.2.9 2.7 2.4 1.6-.9 2.7.9 2.7-2.4 1.6-.9 2.7-2.9-.2L12 "
     "21.5l-2.3-1.7-2.9.2-.9-2.7-2.4-1.6.9-2.7-.9-2.7 2.4-1.6.9-2.7 2.9.2zM8.5 12l2.5 2.5 "
     "4.5-5"},
    {VelkIcon::kChevron, "chevron", "M9 6l6 6-6 6"},
    {VelkIcon::kChevronDown, "chevronDown", "M6 9l6 6 6-6"},
    {VelkIcon::kGlobe, "globe",
     VELK_CIRCLE
     "M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z"},
    {VelkIcon::kUp, "up", VELK_CIRCLE "M9 15l6-6M10 9h5v5"},
    {VelkIcon::kDown, "down", VELK_CIRCLE "M15 9l-6 6M14 15H9v-5"},
    {VelkIcon::kPlay, "play", "M7 4.5v15l12-7.5z"},
    {VelkIcon::kPause, "pause", "M8 5v14M16 5v14"},
    {VelkIcon::kBulb, "bulb",
     "M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2V16h5v-.1c0-.8.4-1.5 1-2A6 6 0 0 0 "
     "12 3z"},
    {VelkIcon::kScope, "scope",
     "M5 12a7 7 0 1 0 14 0a7 7 0 1 0 -14 0zM12 2v4M12 18v4M2 12h4M18 12h4M10.5 12a1.5 1.5 0 1 0 "
     "3 0a1.5 1.5 0 1 0 -3 0z"},
    {VelkIcon::kLaptop, "laptop",
     "M5.5 5h13a1.5 1.5 0 0 1 1.5 1.5v8a1.5 1.5 0 0 1 -1.5 1.5h-13a1.5 1.5 0 0 1 -1.5 -1.5v-8a1.5 "
     "1.5 0 0 1 1.5 -1.5zM2 19h20"},
    {VelkIcon::kNo, "no", VELK_CIRCLE "M5.6 5.6l12.8 12.8"},
    {VelkIcon::kChecklist, "checklist",
     "M4 6l1.5 1.5L8 5M4 12l1.5 1.5L8 11M4 18l1.5 1.5L8 17M11 6.5h9M11 12.5h9M11 18.5h9"},
    {VelkIcon::kLink, "link",
     "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 "
     "5.7 5.7l1-1"},
    {VelkIcon::kSearch, "search", "M4.5 11a6.5 6.5 0 1 0 13 0a6.5 6.5 0 1 0 -13 0zM16 16l4.5 4.5"},
    {VelkIcon::kX, "x", "M6 6l12 12M18 6L6 18"},
}};

#undef VELK_CIRCLE
#undef VELK_SHIELD

// Copies the icon column in row order, so the list cannot drift from the table when an icon is
// added.
constexpr std::array<VelkIcon, kVelkIconCount> makeAll() {
  std::array<VelkIcon, kVelkIconCount> all{};
  for (int i = 0; i < kVelkIconCount; ++i) all[i] = kIcons[i].icon;
  return all;
}
constexpr std::array<VelkIcon, kVelkIconCount> kAll = makeAll();

// Needs a declared enumerator, since the index is used unchecked, and needs the enum to count up
// from 0 without gaps.
const IconEntry& entry(VelkIcon icon) { return kIcons[static_cast<int>(icon)]; }

}  // namespace

// The span refers to an array with static lifetime, so it stays valid for as long as the caller
// keeps it.
std::span<const VelkIcon> allIcons() { return kAll; }
std::string_view rawValue(VelkIcon icon) { return entry(icon).name; }
std::string_view pathData(VelkIcon icon) { return entry(icon).data; }

// The match is exact, including case: "shieldAlert" is found, "shieldalert" gives nullopt. Names
// in the table must stay unique, because the first match wins.
std::optional<VelkIcon> iconFromRawValue(std::string_view raw) {
  for (const IconEntry& e : kIcons) {
    if (e.name == raw) return e.icon;
  }
  return std::nullopt;
}

// The first call parses every icon, not just the one asked for; later calls only index the result.
// The reference stays valid until the program's static objects are destroyed.
const VectorPath& iconPath(VelkIcon icon) {
  // A function-local static is initialised once even when two threads ask first at once.
  static const std::array<VectorPath, kVelkIconCount> table = [] {
    std::array<VectorPath, kVelkIconCount> built;
    for (int i = 0; i < kVelkIconCount; ++i) {
      auto parsed = SVGPathParser::parse(kIcons[i].data);
      // get_if returns null when the parser's result holds something other than a path. That slot
      // then keeps its default-constructed path, and the remaining icons are still parsed.
      if (auto* path = std::get_if<VectorPath>(&parsed)) built[i] = std::move(*path);
    }
    return built;
  }();
  const int index = static_cast<int>(icon);
  // Static because the function returns a reference, which a local object would leave dangling.
  static const VectorPath empty;
  if (index < 0 || index >= kVelkIconCount) return empty;
  return table[index];
}

// Icons are drawn on a 24 by 24 grid, and the smaller side sets the scale so they keep their
// proportions. A box of 36 by 48 gives 36 / 24 = 1.5. The offset is x and y as given: in a box
// that is not square, the spare room is not shared out to centre the icon.
VectorPath placedIconPath(VelkIcon icon, double x, double y, double width, double height) {
  const double scale = std::min(width, height) / 24.0;
  return iconPath(icon).transformed(scale, x, y);
}

}  // namespace velk::app::ui
