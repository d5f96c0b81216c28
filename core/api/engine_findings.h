#pragma once

// The engine's side of the findings pass: the pass works on a view of the engine state
// (FindingsEngine), which this builds around a CoreState for one call.

#include "core/api/core_state.h"
#include "core/api/findings_evaluation.h"

namespace velk::api {

struct FindingsSuppression {
  SuppressedFindingCounts counts;
};

// The pass's view of `state`, valid while `state` is neither moved nor destroyed. The host
// rules contribute their kept findings and the host rules that cannot run.
FindingsEngine findings_engine_for(CoreState& state);

}  // namespace velk::api
