/*
 * Checks which states the setup checklist shows for a phase, and which bundle paths count as
 * installed. Both tests walk a table of cases and name the current case through SCOPED_TRACE, so a
 * failed row can be told from its neighbours. The states helper runs the step builder, checks the
 * step order and hands back just the states for comparison.
 */
#include "app/model/collection_setup.h"

#include <gtest/gtest.h>

namespace velk::app {
namespace {

using Phase = CollectionSetupPhase;
using State = CollectionSetupStepState;

// The rows fix the edges of the path rule: one trailing slash is accepted, the prefix must stand
// at the very start and match in letter case, and a bundle inside another bundle is refused.
// "/Applications/.app" passes because no name is required before the suffix.
TEST(CollectionSetup, InstalledInApplicationsFolder) {
  struct Case {
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {"/Applications/Velk.app", true},
      {"/Applications/Velk.app/", true},
      {"/Applications/Utilities/Velk.app", true},
      {"/Applications/Other.app/Contents/Velk.app", false},
      {"/Users/someone/Applications/Velk.app", false},
      {"/applications/Velk.app", false},
      {"/Applications/Velk", false},
      {"/Applications/.app", true},
      {"/Applications/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isInstalledInApplicationsFolder(c.path), c.expected);
  }
}

// Leaves filter_started at its default of false, so the stopped rows describe a run whose filter
// step was not passed before.
std::vector<State> states(Phase phase, bool unavailable, bool installed) {
  std::vector<State> out;
  const auto steps = CollectionSetupStep::steps(phase, unavailable, installed);
  EXPECT_EQ(steps.size(), 4u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].id, allCollectionSetupStepIDs()[i]);
    out.push_back(steps[i].state);
  }
  return out;
}

// With the status unavailable, the step the phase is at reads kFailed. A stopped phase is at no
// step, so its later steps stay kPending either way. The install step follows the path flag except
// when running with the status available: that row expects kDone although installed is false.
TEST(CollectionSetup, StepStates) {
  using V = std::vector<State>;
  struct Case {
    Phase phase;
    bool unavailable;
    bool installed;
    V expected;
  };
  const Case cases[] = {
      {Phase::kStopped, false, false,
       V{State::kNeedsAction, State::kPending, State::kPending, State::kPending}},
      {Phase::kStopped, true, true,
       V{State::kDone, State::kPending, State::kPending, State::kPending}},
      {Phase::kActivatingExtension, false, true,
       V{State::kDone, State::kInProgress, State::kPending, State::kPending}},
      {Phase::kActivatingExtension, true, true,
       V{State::kDone, State::kFailed, State::kPending, State::kPending}},
      {Phase::kAwaitingExtensionApproval, false, true,
       V{State::kDone, State::kNeedsAction, State::kPending, State::kPending}},
      {Phase::kAwaitingExtensionApproval, true, false,
       V{State::kNeedsAction, State::kFailed, State::kPending, State::kPending}},
      {Phase::kEnablingFilter, false, true,
       V{State::kDone, State::kDone, State::kInProgress, State::kPending}},
      {Phase::kEnablingFilter, true, true,
       V{State::kDone, State::kDone, State::kFailed, State::kPending}},
      {Phase::kConnecting, false, false,
       V{State::kNeedsAction, State::kDone, State::kDone, State::kInProgress}},
      {Phase::kConnecting, true, true, V{State::kDone, State::kDone, State::kDone, State::kFailed}},
      {Phase::kRunning, false, false, V{State::kDone, State::kDone, State::kDone, State::kDone}},
      {Phase::kRunning, true, false,
       V{State::kNeedsAction, State::kDone, State::kDone, State::kFailed}},
  };
  for (const Case& c : cases) {
    // The phase prints as its enumerator number, so kStopped shows as 0 and kRunning as 5.
    SCOPED_TRACE(::testing::Message() << "phase " << static_cast<int>(c.phase) << " unavailable "
                                      << c.unavailable << " installed " << c.installed);
    EXPECT_EQ(states(c.phase, c.unavailable, c.installed), c.expected);
  }
}

}  // namespace
}  // namespace velk::app
