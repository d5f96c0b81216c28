#include "core/api/engine.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/api/engine_findings.h"
#include "core/api/housekeeping.h"
#include "core/base/error_codes.h"
#include "core/base/saturating.h"

namespace velk::api {

void engine_record_rejection(CoreState& state, std::string_view code, int64_t now_unix_ms) {
  IngestDiagnosticsState& diagnostics = state.bookkeeping.diagnostics;
  diagnostics.rejected_observations =
      saturating_add(diagnostics.rejected_observations, uint64_t{1});
  auto [entry, inserted] = diagnostics.rejections.try_emplace(std::string(code), 0);
  entry->second = saturating_add(entry->second, uint64_t{1});
  diagnostics.last_rejected_unix_ms = now_unix_ms;
}

// engine_refresh and engine_shrink_to_database_limit are the housekeeping's (housekeeping.cc).

Status refresh_when_due(CoreState& state, int64_t t) {
  const int64_t call_time = state.bookkeeping.now_unix_ms.value_or(t);
  if (state.bookkeeping.throttle && state.bookkeeping.last_refresh_unix_ms &&
      call_time >= *state.bookkeeping.last_refresh_unix_ms &&
      saturating_sub(call_time, *state.bookkeeping.last_refresh_unix_ms) <
          state.bookkeeping.throttle->refresh_interval_ms) {
    // Held back, but the clock still moves, so retention is measured from the newest time seen.
    state.bookkeeping.clock_high_water_unix_ms =
        std::max(state.bookkeeping.clock_high_water_unix_ms, t);
    return Status::Ok();
  }
  return engine_refresh(state, t);
}

Status engine_request_findings_throttled(CoreState& state, int64_t wall_time_unix_ms) {
  FindingsEngine engine = findings_engine_for(state);
  auto evaluated = engine_evaluate_findings_throttled(engine, wall_time_unix_ms);
  VELK_RETURN_IF_ERROR(evaluated);
  return Status::Ok();
}

Status engine_request_findings_now(CoreState& state) {
  FindingsEngine engine = findings_engine_for(state);
  auto evaluated = engine_evaluate_findings(engine);
  VELK_RETURN_IF_ERROR(evaluated);
  return Status::Ok();
}

Status engine_set_database_limit(CoreState& state, uint64_t limit_bytes, int64_t t) {
  if (limit_bytes < errors::kMinDatabaseLimitBytes ||
      limit_bytes > errors::kMaxDatabaseLimitBytes) {
    return errors::core::invalid_storage_limit();
  }
  state.bookkeeping.now_unix_ms = t;
  const uint64_t old_limit = state.bookkeeping.limits.database_limit_bytes;
  state.bookkeeping.limits.database_limit_bytes = limit_bytes;
  // The log's room follows the limit, at once and whether or not anything is evicted.
  if (Status bounded = engine_bound_write_ahead_log(state); !bounded.ok()) {
    state.bookkeeping.limits.database_limit_bytes = old_limit;
    (void)engine_bound_write_ahead_log(state);
    return bounded;
  }
  // Before the first evaluation nothing is evicted: the engine cannot yet tell which rows
  // findings still need.
  if (limit_bytes >= old_limit || !state.bookkeeping.ready) return Status::Ok();

  Status shrunk = engine_shrink_to_database_limit(state, t);
  if (!shrunk.ok()) {
    state.bookkeeping.limits.database_limit_bytes = old_limit;
    (void)engine_bound_write_ahead_log(state);
  }
  return shrunk;
}

}  // namespace velk::api
