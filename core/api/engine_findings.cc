/*
 * Builds the view a findings pass works on, joining one CoreState's bookkeeping, detection state,
 * decisions and store for a single call.
 */
#include "core/api/engine_findings.h"

#include "core/api/decision_state.h"
#include "core/api/detection_state.h"
#include "core/store/sqlite_store.h"

namespace velk::api {

FindingsEngine findings_engine_for(CoreState& state) {
  // The host rules go in as a callback that reads the state when the pass runs it, not when the
  // view is built.
  return FindingsEngine{
      .bookkeeping = state.bookkeeping,
      .flows = state.detection->flows,
      .correlator = state.detection->correlator,
      .risk = state.detection->risk,
      .host_rules =
          [&state] { return risk::host_state_current_findings(state.detection->host_rules); },
      .capabilities = state.detection->capabilities,
      .stored_capabilities = nullptr,
      .decisions = *state.decisions,
      .skipped_rules = state.detection->skipped_rules,
      .suppressed_finding_counts = state.detection->suppression->counts,
      .suppressed_flow_ids = state.detection->suppressed_flow_ids,
      .store = *state.store};
}

}  // namespace velk::api
