#pragma once

// The engine's bookkeeping: its clocks, throttles, retention, storage limits, eviction
// figures, flags and ingest diagnostics. Plain values only, so every engine operation can
// hold it without pulling in the records, rules or the store.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velk::api {

// Throttles of a handle made by velk_core_create; a state without them runs every refresh
// and every findings evaluation at once.
struct EngineThrottle {
  int64_t findings_interval_ms = 0;
  int64_t refresh_interval_ms = 0;
};

struct StorageLimits {
  uint64_t max_flows = 0;
  uint64_t max_file_activities = 0;
  uint64_t database_limit_bytes = 0;
};

// Rejected-observation bookkeeping, reported in snapshots. Memory only: it starts empty with
// every state and survives clearing local data. Counters saturate.
struct IngestDiagnosticsState {
  std::optional<int64_t> last_rejected_unix_ms;
  uint64_t rejected_observations = 0;
  uint64_t rejected_inventory_items = 0;
  // Keyed by the full error code, ordered byte-wise (std::string compares as unsigned bytes).
  std::map<std::string, uint64_t> rejections;
};

// Values engine_new starts from.
inline constexpr uint64_t kDefaultMaxFlows = 250'000;
inline constexpr uint64_t kDefaultMaxFileActivities = 250'000;
inline constexpr uint64_t kDefaultDatabaseLimitBytes = 52'428'800;  // 50 MiB

struct EngineBookkeeping {
  std::optional<EngineThrottle> throttle;
  // Wall-clock time of the latest ingest, snapshot, database-limit change or flush of
  // pending findings; never cleared once set.
  std::optional<int64_t> now_unix_ms;
  std::optional<int64_t> last_refresh_unix_ms;
  std::optional<int64_t> last_findings_evaluation_unix_ms;
  // Largest time handed to a refresh (run or held back by the throttle); the retention
  // cutoff is measured from it, and it never decreases.
  int64_t clock_high_water_unix_ms = 0;
  int64_t retention_ms = 0;
  StorageLimits limits{kDefaultMaxFlows, kDefaultMaxFileActivities, kDefaultDatabaseLimitBytes};
  uint64_t evicted_flows = 0;
  uint64_t evicted_file_activities = 0;
  std::optional<int64_t> last_eviction_unix_ms;
  std::optional<int64_t> last_compaction_unix_ms;
  std::optional<uint64_t> eviction_stalled_at_bytes;
  // The live bytes a pass between refreshes left behind while still over the byte limit (what
  // findings keep holds the rest); the checks between refreshes run no pass again until the
  // database has grown by half the log's room past it. Cleared by a check within the limit.
  std::optional<uint64_t> size_check_left_over_at_bytes;
  // Store writes of ingest since the last size check between refreshes, and the store's
  // upserted record bytes at that check.
  uint64_t writes_since_size_check = 0;
  uint64_t upserted_bytes_at_size_check = 0;
  // A findings evaluation has started at least once.
  bool ready = false;
  // Monitoring paused by the user; memory only, so every new handle starts unpaused.
  bool paused = false;
  // A findings evaluation was held back by the findings throttle.
  bool findings_pending = false;
  IngestDiagnosticsState diagnostics;
};

}  // namespace velk::api
