#pragma once

// The collection set-up card without its drawing: the header for the monitoring status and
// one presentation per set-up step.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model/collection_setup.h"
#include "app/model/monitoring_status.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"

namespace velk::app::screens {

struct SetupHeaderPresentation {
  enum class Trailing { kNothing, kStartButton, kRetryButton, kProgress };
  ui::VelkIcon icon = ui::VelkIcon::kChecklist;
  // None: the icon has no colour of its own and the title is in the primary text colour.
  std::optional<ui::PaletteRole> color;
  std::string title;
  Trailing trailing = Trailing::kNothing;
  // The button's text for the two button kinds; empty otherwise.
  std::string buttonTitle;
  // Only while unavailable: the reason, verbatim.
  std::optional<std::string> reason;
  friend bool operator==(const SetupHeaderPresentation&, const SetupHeaderPresentation&) = default;
};
SetupHeaderPresentation setupHeader(const MonitoringStatus& status);

// What a step's button does: show the program's folder in the file manager, or copy the
// command that starts the network filter service (Linux has no settings pane that approves it).
enum class SetupStepAction { kNone, kShowInFileBrowser, kCopyStartCommand };

struct SetupStepPresentation {
  CollectionSetupStepID id = CollectionSetupStepID::kInstallLocation;
  CollectionSetupStepState state = CollectionSetupStepState::kPending;
  // The position plus 1, shown in the number badges.
  std::string number;
  // The check (done) and cross (failed) badges draw an icon instead of the number.
  std::optional<ui::VelkIcon> badgeIcon;
  // The badge's colour: green, secondary text (ringed), blue, orange, red.
  ui::PaletteRole badgeColor = ui::PaletteRole::kSecondaryText;
  bool badgeFilled = false;
  std::string title;
  bool titleSemibold = false;
  bool titleSecondary = false;
  // Absent for a done step.
  std::optional<std::string> detail;
  // Present only while the step needs the user and it has a button.
  std::optional<std::string> buttonTitle;
  SetupStepAction action = SetupStepAction::kNone;
};
std::vector<SetupStepPresentation> setupSteps(std::span<const CollectionSetupStep> steps);

}  // namespace velk::app::screens
