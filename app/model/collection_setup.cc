/*
 * Works out the list of setup steps, and the state of each, from the collection phase and a few
 * flags. The phase is first mapped to the step it belongs to; steps before that one are done and
 * later ones pending, while the flags settle the rest. Nothing is remembered between calls, so the
 * same input gives the same list. A separate path check tells whether a bundle lies under the
 * Applications folder.
 */
#include "app/model/collection_setup.h"

#include <array>
#include <optional>
#include <string>

namespace velk::app {
namespace {

// The order in which the steps are listed. It must agree with the enumerators' numeric order,
// because steps() and pastFilterStep() compare steps as integers.
constexpr std::array<CollectionSetupStepID, 4> kAllStepIDs = {
    CollectionSetupStepID::kInstallLocation, CollectionSetupStepID::kApproveExtension,
    CollectionSetupStepID::kAllowFilter, CollectionSetupStepID::kConnect};

// Two phases can share a step: activating and awaiting approval both map to kApproveExtension, and
// steps() tells them apart again. Stopped belongs to no step.
std::optional<CollectionSetupStepID> currentStep(CollectionSetupPhase phase) {
  switch (phase) {
    case CollectionSetupPhase::kStopped:
      return std::nullopt;
    case CollectionSetupPhase::kActivatingExtension:
    case CollectionSetupPhase::kAwaitingExtensionApproval:
      return CollectionSetupStepID::kApproveExtension;
    case CollectionSetupPhase::kEnablingFilter:
      return CollectionSetupStepID::kAllowFilter;
    case CollectionSetupPhase::kConnecting:
    case CollectionSetupPhase::kRunning:
      return CollectionSetupStepID::kConnect;
  }
  return std::nullopt;
}

}  // namespace

std::span<const CollectionSetupStepID> allCollectionSetupStepIDs() { return kAllStepIDs; }

std::vector<CollectionSetupStep> CollectionSetupStep::steps(CollectionSetupPhase phase,
                                                            bool unavailable,
                                                            bool installed_in_applications,
                                                            bool filter_started) {
  using State = CollectionSetupStepState;
  std::vector<CollectionSetupStep> out;
  out.reserve(kAllStepIDs.size());
  // Running and available marks every step done, even the install location when the flag for it is
  // false. Running but unavailable goes on below, where kConnect becomes failed.
  if (phase == CollectionSetupPhase::kRunning && !unavailable) {
    for (CollectionSetupStepID id : kAllStepIDs) out.push_back({id, State::kDone});
    return out;
  }
  const std::optional<CollectionSetupStepID> current = currentStep(phase);
  for (CollectionSetupStepID id : kAllStepIDs) {
    State state;
    // Decided by the folder alone, ahead of the phase comparisons, so a wrong location still shows
    // while later steps proceed.
    if (id == CollectionSetupStepID::kInstallLocation) {
      state = installed_in_applications ? State::kDone : State::kNeedsAction;
    } else if (!current) {
      // While stopped, a filter that has started is taken as proof that the extension was
      // approved; the remaining steps stay pending.
      state = filter_started && id == CollectionSetupStepID::kApproveExtension ? State::kDone
                                                                               : State::kPending;
    } else if (static_cast<int>(id) < static_cast<int>(*current)) {
      state = State::kDone;
    } else if (static_cast<int>(id) > static_cast<int>(*current)) {
      state = State::kPending;
    } else if (unavailable) {
      // Tested before the approval phase, so unavailability wins: awaiting approval while
      // unavailable shows failed, not needs action.
      state = State::kFailed;
    } else if (phase == CollectionSetupPhase::kAwaitingExtensionApproval) {
      state = State::kNeedsAction;
    } else {
      state = State::kInProgress;
    }
    out.push_back({id, state});
  }
  return out;
}

// True from kEnablingFilter onwards, as its step already comes after kApproveExtension; false when
// stopped.
bool CollectionSetupStep::pastFilterStep(CollectionSetupPhase phase) {
  const std::optional<CollectionSetupStepID> current = currentStep(phase);
  return current &&
         static_cast<int>(*current) > static_cast<int>(CollectionSetupStepID::kApproveExtension);
}

bool isInstalledInApplicationsFolder(std::string_view bundle_path) {
  std::string path(bundle_path);
  // The added slash lets one suffix test serve paths with and without it. An empty path becomes
  // "/" and fails the prefix test.
  if (path.empty() || path.back() != '/') path.push_back('/');
  constexpr std::string_view kPrefix = "/Applications/";
  if (!std::string_view(path).starts_with(kPrefix)) return false;
  std::string_view rest = std::string_view(path).substr(kPrefix.size());
  if (!rest.ends_with(".app/")) return false;  // also "/Applications/" itself
  rest.remove_suffix(5);
  // Subfolders are accepted but bundles inside bundles are not: "Utilities/X" passes, while
  // "A.app/Contents/B" still holds ".app/" and is refused.
  return rest.find(".app/") == std::string_view::npos;
}

}  // namespace velk::app
