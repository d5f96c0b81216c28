#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace velk::app {

enum class CollectionSetupPhase {
  kStopped,
  kActivatingExtension,
  kAwaitingExtensionApproval,
  kEnablingFilter,
  kConnecting,
  kRunning
};

// The checklist's steps, in checklist order.
enum class CollectionSetupStepID { kInstallLocation, kApproveExtension, kAllowFilter, kConnect };
std::span<const CollectionSetupStepID> allCollectionSetupStepIDs();

enum class CollectionSetupStepState { kDone, kPending, kInProgress, kNeedsAction, kFailed };

struct CollectionSetupStep {
  CollectionSetupStepID id = CollectionSetupStepID::kInstallLocation;
  CollectionSetupStepState state = CollectionSetupStepState::kPending;

  // The four steps, one per identifier in checklist order, for a phase, whether the
  // monitoring status is unavailable, and whether the bundle lies in the Applications folder.
  // `filter_started`: an earlier start of collection in this run got past the filter step;
  // the filter keeps running while collection is paused, so with the phase stopped that step
  // stays done (the steps after it, reports and the connection, end with the pause).
  static std::vector<CollectionSetupStep> steps(CollectionSetupPhase phase, bool unavailable,
                                                bool installed_in_applications,
                                                bool filter_started = false);
  // Whether a phase lies past the filter step (the filter service answered).
  static bool pastFilterStep(CollectionSetupPhase phase);

  friend bool operator==(const CollectionSetupStep&, const CollectionSetupStep&) = default;
};

// Whether an application bundle path lies in "/Applications/" (letter case as written, any
// subfolder), ends in ".app" and is not nested inside another bundle.
bool isInstalledInApplicationsFolder(std::string_view bundle_path);

}  // namespace velk::app
