#include "core/api/engine_findings.h"

namespace velk::api {

FindingsEngine findings_engine_for(CoreState& state) {
  return FindingsEngine{
      .throttle = state.throttle,
      .now_unix_ms = state.now_unix_ms,
      .clock_high_water_unix_ms = state.clock_high_water_unix_ms,
      .ready = state.ready,
      .findings_pending = state.findings_pending,
      .last_findings_evaluation_unix_ms = state.last_findings_evaluation_unix_ms,
      .eviction_stalled_at_bytes = state.eviction_stalled_at_bytes,
      .flows = state.flows,
      .correlator = state.correlator,
      .risk = state.risk,
      .host_rules = [&state] { return risk::host_state_current_findings(state.host_rules); },
      .capabilities = state.capabilities,
      .stored_capabilities = nullptr,
      .rule_settings = state.rule_settings,
      .trust = state.trust,
      .enforcement = state.enforcement,
      .skipped_rules = state.skipped_rules,
      .suppressed_finding_counts = state.suppression->counts,
      .suppressed_flow_ids = state.suppressed_flow_ids,
      .store = state.store};
}

}  // namespace velk::api
