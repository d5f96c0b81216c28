#pragma once

#include <optional>
#include <string>

#include "app/model/findings.h"
#include "app/model/risk_standing.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::ui {

// What a coloured capsule shows: its text (already in the interface language), icon and
// swatch, and hover help when it has any.
struct BadgePresentation {
  std::string text;
  VelkIcon icon = VelkIcon::kInfo;
  VelkSwatch swatch;
  std::optional<std::string> help;
  friend bool operator==(const BadgePresentation&, const BadgePresentation&) = default;
};

// The risk level of a finding or program; no level means no finding ("Normal").
BadgePresentation riskBadge(std::optional<RiskLevel> level);
// A program's standing in the lists; only the approved standing carries hover help.
BadgePresentation applicationRiskBadge(const std::optional<RiskStanding>& standing);

// An icon-and-text line: ErrorNote and the path-only approval warning.
struct NotePresentation {
  std::string text;
  VelkIcon icon = VelkIcon::kAlert;
  double iconSize = 13;
  double spacing = 6;
  PaletteRole color = PaletteRole::kRed;
  bool selectable = false;
  friend bool operator==(const NotePresentation&, const NotePresentation&) = default;
};

// An error text as it stands (never localised here), in red and selectable.
NotePresentation errorNote(std::string text);
// The fixed warning where an unsigned program would be approved by its path alone.
NotePresentation pathOnlyTrustWarning();

}  // namespace velk::app::ui
