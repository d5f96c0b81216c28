#include "core/api/engine_findings.h"

#include "core/api/decision_state.h"
#include "core/api/detection_state.h"
#include "core/store/sqlite_store.h"

namespace velk::api {

FindingsEngine findings_engine_for(CoreState& state) {
  return FindingsEngine{
      .throttle = state.bookkeeping.throttle,
      .now_unix_ms = state.bookkeeping.now_unix_ms,
      .clock_high_water_unix_ms = state.bookkeeping.clock_high_water_unix_ms,
      .ready = state.bookkeeping.ready,
      .findings_pending = state.bookkeeping.findings_pending,
      .last_findings_evaluation_unix_ms = state.bookkeeping.last_findings_evaluation_unix_ms,
      .eviction_stalled_at_bytes = state.bookkeeping.eviction_stalled_at_bytes,
      .flows = state.detection->flows,
      .correlator = state.detection->correlator,
      .risk = state.detection->risk,
      .host_rules =
          [&state] { return risk::host_state_current_findings(state.detection->host_rules); },
      .capabilities = state.detection->capabilities,
      .stored_capabilities = nullptr,
      .rule_settings = state.decisions->rule_settings,
      .trust = state.decisions->trust,
      .enforcement = state.decisions->enforcement,
      .skipped_rules = state.detection->skipped_rules,
      .suppressed_finding_counts = state.detection->suppression->counts,
      .suppressed_flow_ids = state.detection->suppressed_flow_ids,
      .store = *state.store};
}

}  // namespace velk::api
