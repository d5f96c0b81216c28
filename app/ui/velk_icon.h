#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/ui/svg_path.h"

namespace velk::app::ui {

// The closed set of icons the interface draws, in declaration order.
enum class VelkIcon {
  kGrid,
  kApp,
  kConnections,
  kFileSearch,
  kShield,
  kShieldAlert,
  kShieldCheck,
  kShieldBolt,
  kSliders,
  kHand,
  kGear,
  kInfo,
  kAlert,
  kCheckCircle,
  kXCircle,
  kMinusCircle,
  kSeal,
  kChevron,
  kChevronDown,
  kGlobe,
  kUp,
  kDown,
  kPlay,
  kPause,
  kBulb,
  kScope,
  kLaptop,
  kNo,
  kChecklist,
  kLink,
  kSearch,
  kX,
};

inline constexpr int kVelkIconCount = 32;

// Every icon in declaration order.
std::span<const VelkIcon> allIcons();
// The case name ("grid", "shieldAlert", ...); also the name QML uses.
std::string_view rawValue(VelkIcon icon);
// The icon with exactly this name, or nothing.
std::optional<VelkIcon> iconFromRawValue(std::string_view raw);
// The icon's SVG path data on the 24 x 24 grid.
std::string_view pathData(VelkIcon icon);
// True for the one icon that is filled rather than stroked.
inline bool isFilled(VelkIcon icon) { return icon == VelkIcon::kPlay; }

// The parsed path of an icon in grid units. The table of all icons is built once per process,
// on the first call from any thread; a string that fails to parse gives an empty path.
const VectorPath& iconPath(VelkIcon icon);

// The icon placed in a rectangle: scaled by min(width, height) / 24 and moved to the
// rectangle's top-left corner (not centred; callers give square frames).
VectorPath placedIconPath(VelkIcon icon, double x, double y, double width, double height);

}  // namespace velk::app::ui
