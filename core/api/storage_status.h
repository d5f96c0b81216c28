#pragma once

// The storage figures a snapshot reports: what the store holds (size and row counts, read
// from SQLite's page counters and single aggregate queries) beside the limits and eviction
// totals the engine keeps itself. The database limit is not part of it.

#include <cstdint>
#include <optional>

#include "core/api/core_state.h"
#include "core/base/result.h"

namespace velk::api {

struct StorageStatusValue {
  uint64_t database_bytes = 0;  // page count times page size of the main file, without the log
  uint64_t flow_count = 0;
  uint64_t file_activity_count = 0;
  uint64_t finding_count = 0;
  uint64_t max_flows = 0;
  uint64_t max_file_activities = 0;
  uint64_t evicted_flows = 0;
  uint64_t evicted_file_activities = 0;
  std::optional<int64_t> last_eviction_unix_ms;
  std::optional<int64_t> oldest_flow_unix_ms;  // smallest stored last sighting; none without flows
  int64_t retention_ms = 0;

  friend bool operator==(const StorageStatusValue&, const StorageStatusValue&) = default;
};

// Reads the store's figures and joins the engine's. Changes nothing; a failing query is
// "store.sqlite".
Result<StorageStatusValue> engine_storage_status(CoreState& state);

}  // namespace velk::api
