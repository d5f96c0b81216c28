/*
 * Builds one status value by joining a store query, which can fail, with plain copies of the
 * engine's bookkeeping.
 */
#include "core/api/storage_status.h"

#include <utility>

#include "core/store/maintenance.h"
#include "core/store/sqlite_store.h"

namespace velk::api {

Result<StorageStatusValue> engine_storage_status(CoreState& state) {
  auto usage = store::usage(*state.store);
  // Checked before any field is filled, so a failed query returns its error and never a
  // half-filled status.
  VELK_RETURN_IF_ERROR(usage);
  StorageStatusValue status;
  status.database_bytes = usage->database_bytes;
  status.flow_count = usage->flow_count;
  status.file_activity_count = usage->file_activity_count;
  status.finding_count = usage->finding_count;
  status.max_flows = state.bookkeeping.limits.max_flows;
  status.max_file_activities = state.bookkeeping.limits.max_file_activities;
  status.evicted_flows = state.bookkeeping.evicted_flows;
  status.evicted_file_activities = state.bookkeeping.evicted_file_activities;
  status.last_eviction_unix_ms = state.bookkeeping.last_eviction_unix_ms;
  // With no flows stored this stays empty rather than 0, which would read as 1970.
  status.oldest_flow_unix_ms = usage->oldest_flow_unix_ms;
  status.retention_ms = state.bookkeeping.retention_ms;
  return status;
}

}  // namespace velk::api
