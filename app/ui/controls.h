#pragma once

#include <optional>
#include <string_view>

#include "app/ui/palette.h"

namespace velk::app::ui {

// The five looks of a button.
enum class ButtonKind { kPrimary, kBlock, kTrust, kSecondary, kSecondaryDestructive };
std::optional<ButtonKind> buttonKindFromName(std::string_view name);

struct ButtonStyle {
  VelkFont font = VelkFont::kBodyStrong;
  // The two secondary kinds use the body font at medium weight.
  bool mediumWeight = false;
  // Foreground: white for the filled kinds, else this palette role.
  bool whiteForeground = true;
  PaletteRole foreground = PaletteRole::kText;
  PaletteRole fill = PaletteRole::kAccent;
  bool border = false;  // 1 pt of controlBorder inside the edge
  friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};
ButtonStyle buttonStyle(ButtonKind kind);

// 0.45 when disabled, pressed or not; else 0.75 while pressed and 1 otherwise.
double buttonOpacity(bool enabled, bool pressed);

// The fixed colours of the word mark, the same in both appearances.
inline constexpr uint32_t kMarkGradientTop = 0x16233F;
inline constexpr uint32_t kMarkGradientBottom = 0x0C1428;
inline constexpr uint32_t kMarkLetter = 0x3CC8F0;

}  // namespace velk::app::ui
