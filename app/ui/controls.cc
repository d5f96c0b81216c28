/*
 * Gives buttons their look from plain values: a name is turned into a kind, the kind into a style,
 * and the enabled and pressed state into an opacity.
 */
#include "app/ui/controls.h"

namespace velk::app::ui {

// The match is exact and case-sensitive; an unknown or empty name gives nullopt, which leaves the
// choice of a default to the caller.
std::optional<ButtonKind> buttonKindFromName(std::string_view name) {
  if (name == "primary") return ButtonKind::kPrimary;
  if (name == "block") return ButtonKind::kBlock;
  if (name == "trust") return ButtonKind::kTrust;
  if (name == "secondary") return ButtonKind::kSecondary;
  if (name == "secondaryDestructive") return ButtonKind::kSecondaryDestructive;
  return std::nullopt;
}

ButtonStyle buttonStyle(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::kPrimary:
      // With whiteForeground true, the kText role here is only a filler.
      return {VelkFont::kBodyStrong, false, true, PaletteRole::kText, PaletteRole::kAccent, false};
    case ButtonKind::kBlock:
      return {VelkFont::kBodyStrong, false, true, PaletteRole::kText, PaletteRole::kRed, false};
    case ButtonKind::kTrust:
      return {VelkFont::kBodyStrong, false, true, PaletteRole::kText, PaletteRole::kGreen, false};
    case ButtonKind::kSecondary:
      return {
          VelkFont::kBody, true, false, PaletteRole::kText, PaletteRole::kControlBackground, true};
    case ButtonKind::kSecondaryDestructive:
      return {
          VelkFont::kBody, true, false, PaletteRole::kRed, PaletteRole::kControlBackground, true};
  }
  // A value outside the five kinds is drawn as primary.
  return buttonStyle(ButtonKind::kPrimary);
}

double buttonOpacity(bool enabled, bool pressed) {
  if (!enabled) return 0.45;
  return pressed ? 0.75 : 1.0;
}

}  // namespace velk::app::ui
