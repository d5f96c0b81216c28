#pragma once

// Engine operations on CoreState that the boundary and the other engine operations share.
// Each runs on the caller's thread with the state to itself; times are Unix milliseconds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/api/core_state.h"
#include "core/base/result.h"

namespace velk::api {

// Retention window of a handle made by velk_core_create, and the page size of its start-up
// restore.
inline constexpr int64_t kRetentionMs = 86'400'000;
inline constexpr size_t kRestorePageRows = 10'000;
// Throttles of a handle made by velk_core_create (the findings interval, kFindingsIntervalMs,
// is the findings pass's own).
inline constexpr int64_t kRefreshIntervalMs = 30'000;

// Counts one refused observation under its full error code (the boundary's own refusals,
// "ffi.empty_input" and "schema.too_large", and every rejection of the ingest). Cannot fail.
void engine_record_rejection(CoreState& state, std::string_view code, int64_t now_unix_ms);

// Housekeeping at time t: moves the engine's clock, applies retention in store and memory,
// keeps the storage within its limits and re-evaluates findings when anything went (steps in
// housekeeping.h). Store errors end it at the failing step.
Status engine_refresh(CoreState& state, int64_t t);

// The refresh throttle, at time t: the refresh is held back when the state has a throttle,
// a previous refresh, and the call's time (now_unix_ms, else t) is not earlier than that
// refresh and less than refresh_interval_ms after it; the high-water mark still rises to t.
// Otherwise engine_refresh runs at t and its result is returned.
Status refresh_when_due(CoreState& state, int64_t t);

// Where the ingest asks for findings; errors are the pass's store errors.
//   - throttled: every observation but a host inventory, at the observation's wall time: a
//     pass now, or only owed (findings_pending) when the last one is under the findings
//     interval old;
//   - now: a host inventory, without the throttle.
Status engine_request_findings_throttled(CoreState& state, int64_t wall_time_unix_ms);
Status engine_request_findings_now(CoreState& state);

// Start-up restore: reads the retention window back from the store, oldest rows from
// `since_unix_ms`, `page_rows` rows per read, and evaluates findings.
Status engine_restore(CoreState& state, int64_t since_unix_ms, size_t page_rows);

// Sets the database limit at call time t. A limit outside 10,485,760..2,147,483,648 bytes
// fails with "core.invalid_storage_limit" and changes nothing. Raising the limit, setting the
// same one, or any change before the first findings evaluation only stores it; lowering it
// on a ready engine shrinks the store to fit, and a failure there restores the old limit.
Status engine_set_database_limit(CoreState& state, uint64_t limit_bytes, int64_t t);

// Refreshes at t until the live bytes fit the (just lowered) database limit or a pass evicts
// nothing, then compacts when the file is larger than the limit and holds free pages,
// whatever the usual spacing of compactions. The set-limit operation above calls it.
Status engine_shrink_to_database_limit(CoreState& state, int64_t t);

}  // namespace velk::api
