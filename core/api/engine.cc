#include "core/api/engine.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/api/error_codes.h"
#include "core/api/saturating.h"

namespace velk::api {

void engine_record_rejection(CoreState& state, std::string_view code, int64_t now_unix_ms) {
  IngestDiagnosticsState& diagnostics = state.diagnostics;
  diagnostics.rejected_observations = saturating_add(diagnostics.rejected_observations, uint64_t{1});
  auto [entry, inserted] = diagnostics.rejections.try_emplace(std::string(code), 0);
  entry->second = saturating_add(entry->second, uint64_t{1});
  diagnostics.last_rejected_unix_ms = now_unix_ms;
}

Status engine_refresh(CoreState& state, int64_t t) {
  // The refresh belongs to the call that set the engine's time, when there is one.
  state.last_refresh_unix_ms = state.now_unix_ms.value_or(t);
  state.clock_high_water_unix_ms = std::max(state.clock_high_water_unix_ms, t);
  // Retention of stored and in-memory data, AI maintenance and the storage check follow
  // here once the store operations and in-memory tables they act on exist; until then the
  // engine holds nothing that could age out.
  return Status::Ok();
}

Status engine_restore(CoreState& state, int64_t since_unix_ms, size_t page_rows) {
  // Reading flows, file activities and settings back needs the record readers and the
  // in-memory tables; until they exist there is nothing to restore into.
  return Status::Ok();
}

Status engine_set_database_limit(CoreState& state, uint64_t limit_bytes, int64_t t) {
  if (limit_bytes < errors::kMinDatabaseLimitBytes || limit_bytes > errors::kMaxDatabaseLimitBytes) {
    return errors::core::invalid_storage_limit();
  }
  state.now_unix_ms = t;
  const uint64_t old_limit = state.limits.database_limit_bytes;
  state.limits.database_limit_bytes = limit_bytes;
  // Before the first evaluation nothing is evicted: the engine cannot yet tell which rows
  // findings still need.
  if (limit_bytes >= old_limit || !state.ready) return Status::Ok();

  Status shrunk = engine_shrink_to_database_limit(state, t);
  if (!shrunk.ok()) state.limits.database_limit_bytes = old_limit;
  return shrunk;
}

Status engine_shrink_to_database_limit(CoreState& state, int64_t t) {
  return errors::core::not_available("shrinking the database to a lower limit");
}

}  // namespace velk::api
